// A control window on fakes: the fake native half, a fake LiveKit room, a fake screen picker and model list.
import { vi } from 'vitest';
import { installFakePlatform, type FakeNative, type FakeOptions } from '../platform/fakePlatform';
import type { ModelInfo, StreamSession } from '../shared/records';
import { CaptureController } from './captureController';
import type { CaptureDeps, RoomLike } from './captureDeps';
import type { CaptureFacts } from './captureSession';
import type { ControlState } from './controlState';

export const QWEN27 = 'Qwen/Qwen3.6-27B-FP8';
export const HOLO = 'Hcompany/Holo3-35B-A3B';
export const GEMMA31 = 'google/gemma-4-31B-it';

export class FakeTrack extends EventTarget {
  readonly kind = 'video';
  readyState: MediaStreamTrackState = 'live';
  stopped = false;
  constructor(private readonly timeline: string[]) {
    super();
  }
  stop(): void {
    this.stopped = true;
    this.readyState = 'ended';
    this.timeline.push('track.stop');
  }
  /** The user ended the sharing from outside the page. */
  end(): void {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
}

export function fakeStream(tracks: FakeTrack[]): MediaStream {
  return { getVideoTracks: () => tracks, getTracks: () => tracks } as unknown as MediaStream;
}

export class FakeRoom implements RoomLike {
  readonly connects: [string, string][] = [];
  readonly publishes: { track: unknown; options: unknown }[] = [];
  disconnects = 0;
  connectOutcome: () => Promise<void> = async () => undefined;
  publishOutcome: () => Promise<void> = async () => undefined;

  constructor(
    readonly options: unknown,
    private readonly timeline: string[],
    private readonly lost: () => void = () => undefined,
  ) {}

  /** LiveKit gave the room up: the media server could not be reached again. */
  lose(): void {
    this.timeline.push('room.lost');
    this.lost();
  }

  connect(url: string, token: string): Promise<void> {
    this.connects.push([url, token]);
    this.timeline.push('room.connect');
    return this.connectOutcome();
  }

  localParticipant = {
    publishTrack: (track: MediaStreamTrack, options: unknown): Promise<unknown> => {
      this.publishes.push({ track, options });
      this.timeline.push('room.publishTrack');
      return this.publishOutcome();
    },
  };

  disconnect(): Promise<void> {
    this.disconnects += 1;
    this.timeline.push('room.disconnect');
    return Promise.resolve();
  }
}

export function sessionFor(streamId = 'stream-1', modelId = QWEN27): StreamSession {
  return {
    streamId,
    livekitUrl: 'wss://media.example.test',
    livekitToken: 'token-0',
    expiresAtMs: 1_000,
    ttlSeconds: 300,
    modelId,
  };
}

/** What the view draws, with what the capture under way holds besides. */
export function seen(controller: CaptureController): Readonly<ControlState & CaptureFacts> {
  return { ...controller.state, ...controller.captureFacts };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface TestBed {
  controller: CaptureController;
  fake: FakeNative;
  /** Native calls, room calls and track stops, in the order they happened. */
  timeline: string[];
  rooms: FakeRoom[];
  /** The track of the last screen picked. */
  track: FakeTrack;
  pickScreen: ReturnType<typeof vi.fn<CaptureDeps['getDisplayMedia']>>;
  /** Phases and status texts in the order the controller showed them. */
  shown: () => { phases: string[]; statuses: string[] };
}

export interface TestBedOptions extends FakeOptions {
  keySaved?: boolean;
  models?: ModelInfo[];
  settings?: Record<string, unknown>;
  load?: boolean;
  /** Rejections of the room's connect and publish. */
  connectFailure?: unknown;
  publishFailure?: unknown;
  /** The outcome of every room's connect, in place of an immediate success. */
  joinRoom?: () => Promise<void>;
}

export function allReady(): ModelInfo[] {
  return [QWEN27, HOLO, 'Qwen/Qwen3.6-35B-A3B-FP8', 'google/gemma-4-26B-A4B-it', GEMMA31].map((id) => ({
    id,
    status: 'ready',
  }));
}

/** Lets every pending promise chain run without moving the fake clock. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

export async function createTestBed(options: TestBedOptions = {}): Promise<TestBed> {
  const timeline: string[] = [];
  const fake = installFakePlatform({
    files: options.settings ? { 'settings.json': { settings: options.settings } } : undefined,
    ...options,
  });
  fake.observe((call) => {
    const event = call.args.event;
    timeline.push(typeof event === 'string' ? `${call.command} ${event}` : call.command);
  });
  fake.on('has_api_key', () => options.keySaved ?? true);
  fake.on('create_stream', () => sessionFor());
  fake.on('delete_stream', () => null);
  fake.on('keepalive_stream', () => ({ livekitToken: null, expiresAtMs: null, ttlSeconds: null }));
  fake.on('translate_frame', () => '{"items": []}');
  fake.on('save_api_key', () => null);
  fake.on('clear_api_key', () => null);

  const models = options.models ?? allReady();
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ data: models }), { status: 200 })),
  );

  let track = new FakeTrack(timeline);
  const rooms: FakeRoom[] = [];
  // Each pick after the last screen's sharing ended gives a new track, as the web view's picker does.
  const pickScreen = vi.fn<CaptureDeps['getDisplayMedia']>(async () => {
    if (track.readyState === 'ended') track = new FakeTrack(timeline);
    return fakeStream([track]);
  });
  const controller = new CaptureController({
    createRoom: (roomOptions, lost) => {
      const room = new FakeRoom(roomOptions, timeline, lost);
      if (options.joinRoom) room.connectOutcome = options.joinRoom;
      if (options.connectFailure !== undefined) room.connectOutcome = () => Promise.reject(options.connectFailure);
      if (options.publishFailure !== undefined) room.publishOutcome = () => Promise.reject(options.publishFailure);
      rooms.push(room);
      return room;
    },
    getDisplayMedia: pickScreen,
  });

  const phases: string[] = [];
  const statuses: string[] = [];
  controller.subscribe(() => {
    const { phase, statusText } = controller.state;
    if (phases[phases.length - 1] !== phase) phases.push(phase);
    if (statuses[statuses.length - 1] !== statusText) statuses.push(statusText);
  });

  if (options.load ?? true) await controller.load();
  return {
    controller,
    fake,
    timeline,
    rooms,
    get track() {
      return track;
    },
    pickScreen,
    shown: () => ({ phases, statuses }),
  };
}
