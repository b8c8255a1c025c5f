// Local stand-in for the vision service: speaks the service's HTTPS API as the app reads it, hands out
// real LiveKit rooms, watches the published screen through its own subscriber, and answers translate
// requests from a script that the end-to-end driver sets through a loopback control port.
import { readFileSync, appendFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { AccessToken, RoomServiceClient, TrackSource, TrackType } from 'livekit-server-sdk';
import { Room, RoomEvent, TrackKind, VideoBufferType, VideoStream, dispose } from '@livekit/rtc-node';
import { expectedChatBody, frameStreamId, targetLanguageOf, replyFor } from './protocol.mjs';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
// The API key and the LiveKit secret come only through the environment, so the config file holds no secret.
const expectedApiKey = process.env.STANDIN_API_KEY ?? '';
const livekitSecret = process.env.STANDIN_LIVEKIT_SECRET ?? '';
if (!expectedApiKey || !livekitSecret) {
  console.error('standin: STANDIN_API_KEY and STANDIN_LIVEKIT_SECRET must be set');
  process.exit(2);
}

const MODELS = config.models;
const STREAM_TTL_SECONDS = 600;
const FRAME_WAIT_MS = config.frameWaitMs ?? 15000;
const roomService = new RoomServiceClient(config.livekitHttpUrl, config.livekitApiKey, livekitSecret);

const requests = [];
const streams = new Map();
let script = { replies: [], fallback: { kind: 'items', items: config.defaultItems ?? [] } };
let keepaliveFailure = null;
// The frame size a translate request needs a recent frame of; null takes any size (a monitor of another shape).
let askedSize = config.frameSize;
let translateCount = 0;

function record(entry) {
  requests.push(entry);
  if (config.logFile) appendFileSync(config.logFile, JSON.stringify(entry) + '\n');
}

function authOf(req) {
  const header = req.headers.authorization;
  if (header === undefined) return 'none';
  return header === `Bearer ${expectedApiKey}` ? 'ok' : 'wrong';
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function corsHeaders(req) {
  const origin = req.headers.origin;
  if (origin === undefined || !config.allowedOrigins.includes(origin)) return {};
  return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
}

function send(res, entry, status, body, headers = {}) {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  entry.status = status;
  // Taken before the reply is written: 'finish' can come after the page has already used it.
  entry.sentAt = Date.now();
  res.on('finish', () => record(entry));
  res.writeHead(status, {
    ...(text ? { 'Content-Type': 'application/json' } : {}),
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

async function publishToken(stream) {
  const token = new AccessToken(config.livekitApiKey, livekitSecret, {
    identity: `parlandrix-${stream.id}`,
    ttl: STREAM_TTL_SECONDS,
  });
  token.addGrant({ room: stream.room, roomJoin: true, canPublish: true, canSubscribe: false, canPublishData: false });
  return token.toJwt();
}

async function readerToken(stream) {
  const token = new AccessToken(config.livekitApiKey, livekitSecret, { identity: 'tessaline-reader', ttl: 3600 });
  token.addGrant({ room: stream.room, roomJoin: true, canPublish: false, canSubscribe: true, hidden: true });
  return token.toJwt();
}

// The service reads frames from the stream; this reader does the same and keeps what it saw.
async function watchStream(stream) {
  const room = new Room();
  stream.reader = room;
  room.on(RoomEvent.ParticipantConnected, (p) => stream.events.push({ at: Date.now(), event: 'joined', who: p.identity }));
  room.on(RoomEvent.ParticipantDisconnected, (p) => {
    stream.events.push({ at: Date.now(), event: 'left', who: p.identity });
    stream.publisherLeftAt = Date.now();
  });
  room.on(RoomEvent.TrackSubscribed, (track, publication) => {
    if (track.kind !== TrackKind.KIND_VIDEO) return;
    stream.events.push({ at: Date.now(), event: 'subscribed', track: publication.name });
    consumeFrames(stream, track).catch((e) => stream.events.push({ at: Date.now(), event: 'frames-ended', error: String(e) }));
  });
  await room.connect(config.livekitWsUrl, await readerToken(stream), { autoSubscribe: true, dynacast: false });
}

// The colour near the frame's two right-hand corners, as #rrggbb: what the frame shows, in brief.
function cornerColours(frame) {
  const rgba = frame.convert(VideoBufferType.RGBA);
  const at = (fx, fy) => {
    const i = (Math.floor(fy * rgba.height) * rgba.width + Math.floor(fx * rgba.width)) * 4;
    return `#${[0, 1, 2].map((c) => rgba.data[i + c].toString(16).padStart(2, '0')).join('')}`;
  };
  return [at(0.97, 0.03), at(0.97, 0.97)];
}

async function consumeFrames(stream, track) {
  for await (const { frame } of new VideoStream(track)) {
    const size = `${frame.width}x${frame.height}`;
    stream.frames.count += 1;
    stream.frames.sizes[size] = (stream.frames.sizes[size] ?? 0) + 1;
    // Read about once a second: the conversion is the reader's only real cost.
    const corners = Date.now() - (stream.frames.last?.cornersAt ?? 0) >= 1000 ? cornerColours(frame) : null;
    stream.frames.last = corners
      ? { size, at: Date.now(), corners, cornersAt: Date.now() }
      : { ...stream.frames.last, size, at: Date.now() };
    stream.frames.firstAt ??= Date.now();
    if (askedSize === null || size === askedSize) stream.frames.lastAskedAt = Date.now();
    if (streams.get(stream.id) !== stream) break;
  }
}

async function publishedScreenTrack(stream) {
  const deadline = Date.now() + FRAME_WAIT_MS;
  for (;;) {
    const found = await findScreenTrack(stream);
    if (found || Date.now() >= deadline) return found;
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function findScreenTrack(stream) {
  const participants = await roomService.listParticipants(stream.room);
  for (const p of participants) {
    for (const t of p.tracks) {
      if (t.type === TrackType.VIDEO && t.source === TrackSource.SCREEN_SHARE && t.name === 'parlandrix-screen') {
        return { participant: p.identity, sid: t.sid, muted: t.muted, width: t.width, height: t.height };
      }
    }
  }
  return null;
}

// A still screen yields few frames (the capture sends mostly on change), so "recent" allows ten seconds.
async function freshFrameOfAskedSize(stream) {
  const deadline = Date.now() + FRAME_WAIT_MS;
  const since = Date.now() - 10000;
  while (Date.now() < deadline) {
    if ((stream.frames.lastAskedAt ?? 0) >= since) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

async function handleModels(req, res, entry) {
  if (entry.auth !== 'none') entry.faults.push('the model list request carried an Authorization header');
  send(res, entry, 200, { object: 'list', data: MODELS }, corsHeaders(req));
}

async function handleCreateStream(req, res, entry) {
  if (entry.auth !== 'ok') return send(res, entry, 401, { detail: 'Invalid API key.' });
  const id = `str_${randomBytes(6).toString('hex')}`;
  const stream = {
    id,
    room: `tessaline-${id}`,
    createdAt: Date.now(),
    events: [],
    frames: { count: 0, sizes: {} },
    keepalives: 0,
  };
  await roomService.createRoom({ name: stream.room, emptyTimeout: 120 });
  streams.set(id, stream);
  await watchStream(stream);
  entry.streamId = id;
  send(res, entry, 200, {
    id,
    publish: { url: config.livekitWsUrl, token: await publishToken(stream) },
    expires_at_ms: Date.now() + STREAM_TTL_SECONDS * 1000,
    ttl_seconds: STREAM_TTL_SECONDS,
  });
}

async function handleKeepalive(req, res, entry, id) {
  if (entry.auth !== 'ok') return send(res, entry, 401, { detail: 'Invalid API key.' });
  const stream = streams.get(id);
  if (!stream) return send(res, entry, 404, { detail: 'Stream not found.' });
  stream.keepalives += 1;
  if (keepaliveFailure) return send(res, entry, keepaliveFailure.status, { detail: keepaliveFailure.detail });
  send(res, entry, 200, {
    publish: { url: config.livekitWsUrl, token: await publishToken(stream) },
    expires_at_ms: Date.now() + STREAM_TTL_SECONDS * 1000,
    ttl_seconds: STREAM_TTL_SECONDS,
  });
}

async function handleDelete(req, res, entry, id) {
  if (entry.auth !== 'ok') return send(res, entry, 401, { detail: 'Invalid API key.' });
  const stream = streams.get(id);
  if (!stream) return send(res, entry, 404, { detail: 'Stream not found.' });
  streams.delete(id);
  stream.deletedAt = Date.now();
  finished.push(stream);
  send(res, entry, 204);
  await stream.reader?.disconnect().catch(() => {});
  await roomService.deleteRoom(stream.room).catch(() => {});
}

async function handleChat(req, res, entry, raw) {
  if (entry.auth !== 'ok') return send(res, entry, 401, { detail: 'Invalid API key.' });
  if (req.headers['content-type'] !== 'application/json') entry.faults.push(`Content-Type was ${req.headers['content-type']}`);
  let body;
  try {
    body = JSON.parse(raw.toString('utf8'));
  } catch {
    entry.faults.push('the body is no JSON');
    return send(res, entry, 400, { detail: 'The request body is no JSON.' });
  }
  entry.model = body?.model;
  entry.targetLanguage = targetLanguageOf(body);
  entry.streamId = frameStreamId(body);
  const expected = expectedChatBody(entry.model, entry.targetLanguage ?? '', entry.streamId ?? '');
  if (raw.toString('utf8') !== expected) {
    entry.faults.push('the body differs from the expected compact, key-sorted form');
    return send(res, entry, 400, { detail: 'The request body does not have the expected shape.' });
  }
  if (!MODELS.some((m) => m.id === entry.model)) return send(res, entry, 404, { detail: `Unknown model ${entry.model}.` });
  const stream = streams.get(entry.streamId);
  if (!stream) return send(res, entry, 404, { detail: 'Stream not found.' });
  const track = await publishedScreenTrack(stream);
  entry.track = track;
  if (!track) {
    entry.faults.push('no published screen-share video track named parlandrix-screen');
    return send(res, entry, 409, { detail: 'The stream has no published screen track.' });
  }
  const framesOk = await freshFrameOfAskedSize(stream);
  entry.frames = { count: stream.frames.count, sizes: { ...stream.frames.sizes }, last: stream.frames.last };
  if (!framesOk) {
    entry.faults.push(`no recent frame of ${askedSize ?? 'any size'} arrived (last ${stream.frames.last?.size ?? 'none'})`);
    return send(res, entry, 409, { detail: 'No recent frame of the asked size.' });
  }
  translateCount += 1;
  entry.translateIndex = translateCount;
  const step = script.replies.length ? script.replies.shift() : script.fallback;
  entry.reply = step.kind;
  // Held: no answer ever comes, and the request shows in the record at once with the client's port, so a
  // test can make that one connection go silent.
  if (step.kind === 'hold') return record(entry);
  const reply = replyFor(step, translateCount);
  entry.replyTag = reply.tag;
  if (step.delayMs) await new Promise((r) => setTimeout(r, step.delayMs));
  send(res, entry, reply.status, reply.body);
}

const finished = [];

async function serviceHandler(req, res) {
  const url = new URL(req.url, 'https://standin');
  const raw = await readBody(req);
  const entry = {
    seq: requests.length + 1,
    at: Date.now(),
    method: req.method,
    path: url.pathname + url.search,
    origin: req.headers.origin ?? null,
    auth: authOf(req),
    accept: req.headers.accept ?? null,
    userAgent: req.headers['user-agent'] ?? null,
    clientPort: req.socket.remotePort,
    faults: [],
  };
  try {
    const p = url.pathname;
    let m;
    if (req.method === 'OPTIONS') {
      return send(res, entry, 204, undefined, {
        ...corsHeaders(req),
        'Access-Control-Allow-Methods': 'GET',
        'Access-Control-Max-Age': '600',
      });
    }
    if (req.method === 'GET' && p === '/v1/models') return await handleModels(req, res, entry);
    if (req.method === 'POST' && p === '/v1/streams') return await handleCreateStream(req, res, entry);
    if (req.method === 'POST' && (m = p.match(/^\/v1\/streams\/([^/]*)\/keepalive$/)))
      return await handleKeepalive(req, res, entry, decodeURIComponent(m[1]));
    if (req.method === 'DELETE' && (m = p.match(/^\/v1\/streams\/([^/]*)$/)))
      return await handleDelete(req, res, entry, decodeURIComponent(m[1]));
    if (req.method === 'POST' && p === '/v1/chat/completions') return await handleChat(req, res, entry, raw);
    send(res, entry, 404, { detail: 'Not found.' });
  } catch (e) {
    entry.faults.push(`stand-in failure: ${e?.message ?? e}`);
    if (!res.headersSent) send(res, entry, 500, { detail: 'The stand-in failed.' });
  }
}

function streamView(s) {
  return {
    id: s.id,
    room: s.room,
    createdAt: s.createdAt,
    deletedAt: s.deletedAt ?? null,
    publisherLeftAt: s.publisherLeftAt ?? null,
    keepalives: s.keepalives,
    frames: s.frames,
    events: s.events,
  };
}

async function controlHandler(req, res) {
  const url = new URL(req.url, 'http://control');
  const raw = await readBody(req);
  const reply = (status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  try {
    if (req.method === 'GET' && url.pathname === '/requests') return reply(200, requests);
    if (req.method === 'GET' && url.pathname === '/streams')
      return reply(200, { live: [...streams.values()].map(streamView), finished: finished.map(streamView) });
    if (req.method === 'GET' && url.pathname === '/rooms') {
      const rooms = await roomService.listRooms();
      const out = [];
      for (const r of rooms) out.push({ name: r.name, participants: (await roomService.listParticipants(r.name)).map((p) => p.identity) });
      return reply(200, out);
    }
    if (req.method === 'POST' && url.pathname === '/script') {
      const next = JSON.parse(raw.toString('utf8'));
      script = { replies: next.replies ?? [], fallback: next.fallback ?? script.fallback };
      return reply(200, { ok: true });
    }
    if (req.method === 'POST' && url.pathname === '/frame-size') {
      askedSize = JSON.parse(raw.toString('utf8')).size;
      return reply(200, { ok: true });
    }
    if (req.method === 'POST' && url.pathname === '/keepalive-failure') {
      keepaliveFailure = raw.length ? JSON.parse(raw.toString('utf8')) : null;
      return reply(200, { ok: true });
    }
    reply(404, { error: 'unknown control path' });
  } catch (e) {
    reply(500, { error: String(e?.message ?? e) });
  }
}

const service = createHttpsServer(
  { key: readFileSync(config.keyFile), cert: readFileSync(config.certFile) },
  (req, res) => void serviceHandler(req, res),
);
// A client that refuses the certificate shows up here and nowhere else.
service.on('tlsClientError', (e) => console.error(`standin: TLS handshake failed: ${e.message}`));
const control = createHttpServer((req, res) => void controlHandler(req, res));
service.listen(config.port, '127.0.0.1');
control.listen(config.controlPort, '127.0.0.1', () => console.log(`standin: ready on ${config.port}, control ${config.controlPort}`));

async function shutdown() {
  setTimeout(() => process.exit(0), 1500).unref();
  service.close();
  control.close();
  for (const s of streams.values()) await s.reader?.disconnect().catch(() => {});
  await dispose().catch(() => {});
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
