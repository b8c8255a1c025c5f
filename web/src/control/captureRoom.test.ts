// The capture's LiveKit room: one gone for good ends the capture, one that rejoins by itself does not.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalTrackPublication, Room } from 'livekit-client';
import { watchRoom } from './captureDeps';
import { MEDIA_SERVER_LOST } from './captureSession';
import { createTestBed, deferred, seen, settle, type TestBed } from './captureTestBed';
import { loadLivekit } from './livekit';
import { captureRoomOptions } from './roomOptions';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function running(): Promise<TestBed> {
  const bed = await createTestBed();
  await bed.controller.startCapture();
  return bed;
}

describe('a room lost for good', () => {
  it.each([
    ['shown', false],
    ['hidden and warm', true],
  ])('while %s stops the capture as any stop does and says the connection was lost', async (_name, hide) => {
    const bed = await running();
    if (hide) await bed.controller.toggleOverlay();
    await vi.advanceTimersByTimeAsync(3_000);
    bed.timeline.length = 0;
    bed.rooms[0].lose();
    await settle();
    expect(bed.timeline.filter((entry) => !entry.startsWith('translate_frame'))).toEqual([
      'room.lost',
      'plugin:event|emit_to overlay:clear',
      'plugin:window|hide',
      'track.stop',
      'room.disconnect',
      'delete_stream',
    ]);
    expect(seen(bed.controller)).toMatchObject({
      phase: 'error',
      statusText: MEDIA_SERVER_LOST,
      sessionModelId: null,
      room: null,
      captureStream: null,
      loopActive: false,
      overlayVisible: false,
      regionCount: 0,
      keepaliveTimer: null,
      warmTimer: null,
      translateTimer: null,
    });
    expect(bed.controller.canStart).toBe(true);
    // Nothing of the ended capture runs on: no translate request, keepalive or second deletion.
    bed.timeline.length = 0;
    bed.rooms[0].lose();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(bed.timeline).toEqual(['room.lost']);
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
    expect(bed.controller.state.statusText).toBe(MEDIA_SERVER_LOST);
  });

  it('while the screen is being published ends the start with the lost connection, not a failure of its own', async () => {
    const joining = deferred<void>();
    const publishing = deferred<void>();
    const bed = await createTestBed({ joinRoom: () => joining.promise });
    const start = bed.controller.startCapture();
    await settle();
    bed.rooms[0].publishOutcome = () => publishing.promise;
    joining.resolve();
    await settle();
    expect(bed.controller.state.phase).toBe('publishing');
    bed.rooms[0].lose();
    publishing.reject(new Error('publication timed out'));
    await start;
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'error', statusText: MEDIA_SERVER_LOST, sessionModelId: null });
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
  });

  it('after the capture was stopped changes nothing', async () => {
    const bed = await running();
    await bed.controller.stopCapture();
    bed.rooms[0].lose();
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready' });
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
  });
});

/** A real LiveKit room that joins at once, and a screen publication of a track in the given state. */
function joinedRoom(): Room {
  const room = new (loadLivekit().Room)(captureRoomOptions({ adaptiveStream: false, dynacast: false }));
  room.connect = vi.fn(async () => undefined);
  room.disconnect = vi.fn(async () => undefined);
  return room;
}

function publication(readyState: MediaStreamTrackState): LocalTrackPublication {
  return { track: { mediaStreamTrack: { readyState } } } as unknown as LocalTrackPublication;
}

describe('the room as the capture watches it', () => {
  const { RoomEvent } = loadLivekit();

  it('is lost once when LiveKit gives it up after the join: the track stopped and unpublished, then the disconnect', async () => {
    const lost = vi.fn();
    const room = joinedRoom();
    const watched = watchRoom(room, lost);
    await watched.connect('wss://media.example.test', 'token-0');
    room.emit(RoomEvent.LocalTrackUnpublished, publication('ended'), room.localParticipant);
    room.emit(RoomEvent.Disconnected);
    expect(lost).toHaveBeenCalledTimes(1);
  });

  it('is not lost while it rejoins by itself, republishing the live track', async () => {
    const lost = vi.fn();
    const room = joinedRoom();
    const watched = watchRoom(room, lost);
    await watched.connect('wss://media.example.test', 'token-0');
    room.emit(RoomEvent.Reconnecting);
    room.emit(RoomEvent.LocalTrackUnpublished, publication('live'), room.localParticipant);
    room.emit(RoomEvent.Reconnected);
    expect(lost).not.toHaveBeenCalled();
  });

  it('is not lost when the join fails (the connect tells why) or when the capture leaves it', async () => {
    const lost = vi.fn();
    const failing = joinedRoom();
    failing.connect = vi.fn(async () => {
      failing.emit(RoomEvent.Disconnected);
      throw new Error('could not establish signal connection');
    });
    await expect(watchRoom(failing, lost).connect('wss://media.example.test', 'token-0')).rejects.toThrow('signal');
    const left = joinedRoom();
    const watched = watchRoom(left, lost);
    await watched.connect('wss://media.example.test', 'token-0');
    await watched.disconnect();
    left.emit(RoomEvent.Disconnected);
    expect(lost).not.toHaveBeenCalled();
    expect(left.disconnect).toHaveBeenCalledTimes(1);
  });
});

/** The web view's peer connections as far as LiveKit's join uses them, each kept to see whether it was closed. */
class FakePeerConnection extends EventTarget {
  static made: FakePeerConnection[] = [];
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  private readonly transceivers: unknown[] = [];
  constructor(readonly config: unknown) {
    super();
    FakePeerConnection.made.push(this);
  }
  addTransceiver(_kind: unknown, init?: { direction?: string }) {
    const transceiver = { direction: init?.direction, sender: { track: null }, receiver: {}, setCodecPreferences() {} };
    this.transceivers.push(transceiver);
    return transceiver;
  }
  addTrack() {
    return {};
  }
  getTransceivers() {
    return this.transceivers;
  }
  getSenders() {
    return [];
  }
  getReceivers() {
    return [];
  }
  createDataChannel(label: string) {
    return { label, readyState: 'connecting', close() {}, addEventListener() {}, removeEventListener() {} };
  }
  async createOffer() {
    return { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n' };
  }
  async setLocalDescription() {}
  async setRemoteDescription() {}
  async getStats() {
    return new Map();
  }
  getConfiguration() {
    return this.config;
  }
  setConfiguration() {}
  close() {
    this.signalingState = 'closed';
    this.connectionState = 'closed';
  }
}

/** A signal socket that connects until it is told to fail, and closes when asked. */
class FakeSocket {
  static made: FakeSocket[] = [];
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  readyState = 0;
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  private readonly listeners = new EventTarget();
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  addEventListener(type: string, listener: EventListener, options?: AddEventListenerOptions) {
    this.listeners.addEventListener(type, listener, options);
  }
  removeEventListener(type: string, listener: EventListener) {
    this.listeners.removeEventListener(type, listener);
  }
  send() {}
  close(code = 1000, reason = '') {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code, reason });
    this.listeners.dispatchEvent(Object.assign(new Event('close'), { code, reason }));
  }
  /** The server cannot be reached. */
  fail() {
    const error = new Event('error');
    this.onerror?.(error);
    this.listeners.dispatchEvent(error);
    this.close(1006, '');
  }
}

describe('a start whose join is cut short', () => {
  beforeEach(() => {
    vi.useRealTimers();
    FakePeerConnection.made = [];
    FakeSocket.made = [];
    vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
    vi.stubGlobal('WebSocket', FakeSocket);
    // LiveKit tells the console of every step of the join.
    for (const level of ['debug', 'info', 'log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
    Reflect.deleteProperty(navigator, 'mediaDevices');
  });

  /** The room's listeners on the media devices, each with the signal that removes it. */
  function mediaDevices(): { type: string; signal?: AbortSignal }[] {
    const added: { type: string; signal?: AbortSignal }[] = [];
    const devices = new EventTarget();
    devices.addEventListener = (type: string, _listener: unknown, options?: boolean | AddEventListenerOptions) => {
      added.push({ type, signal: typeof options === 'object' ? options.signal : undefined });
    };
    Object.defineProperty(navigator, 'mediaDevices', { value: devices, configurable: true });
    return added;
  }

  async function joining(): Promise<{ room: Room; connect: Promise<void> }> {
    const room = new (loadLivekit().Room)(captureRoomOptions({ adaptiveStream: false, dynacast: false }));
    const connect = room.connect('ws://media.example.test', 'token-0');
    connect.catch(() => undefined);
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    // The offer that goes with the join was made before the signal socket was opened.
    expect(FakePeerConnection.made.length).toBeGreaterThan(0);
    return { room, connect };
  }

  it.each([
    ['left while the signal socket connects', (room: Room) => room.disconnect()],
    ['failing because the media server cannot be reached', () => FakeSocket.made[0].fail()],
  ])('closes every peer connection it made when %s, and drops its devicechange listener', async (_name, cut) => {
    const listeners = mediaDevices();
    const { room, connect } = await joining();
    await cut(room);
    await expect(connect).rejects.toBeDefined();
    await vi.waitFor(() => expect(FakePeerConnection.made.map((pc) => pc.signalingState)).toEqual(
      FakePeerConnection.made.map(() => 'closed'),
    ));
    // The listener's closure holds the room: left in place, it keeps the room alive for good.
    expect(listeners.map(({ type, signal }) => [type, signal?.aborted])).toEqual([['devicechange', true]]);
  });
});
