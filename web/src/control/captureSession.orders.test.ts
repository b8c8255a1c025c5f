// Event orders in which the native half, the room or the user answer late: each ends with the stream deleted once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WARM_TIMEOUT_MS } from './capturePhase';
import {
  createTestBed,
  deferred,
  FakeTrack,
  fakeStream,
  sessionFor,
  settle,
  type Deferred,
  type TestBed,
} from './captureTestBed';

const NO_KEY = 'No Tessaline API key has been saved.';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A native half whose key store is real enough that a deletion after the clear fails as the service would. */
function withKeyStore(bed: TestBed): void {
  let stored = true;
  bed.fake.on('clear_api_key', () => {
    stored = false;
    return null;
  });
  bed.fake.on('delete_stream', () => {
    if (!stored) throw NO_KEY;
    return null;
  });
}

const ofInterest = (bed: TestBed, names: string[]) => bed.timeline.filter((entry) => names.includes(entry));

/** Holds back one overlay event until the test lets it go. */
function holdEmit(bed: TestBed, event: string): Deferred<null> {
  const held = deferred<null>();
  bed.fake.on('plugin:event|emit_to', (args) => (args.event === event ? held.promise : null));
  return held;
}

/** A start that waits for create_stream until the test answers it. */
async function startWhileCreating(bed: TestBed) {
  const created = deferred<unknown>();
  bed.fake.on('create_stream', () => created.promise);
  const start = bed.controller.startCapture();
  await settle();
  return { created, start };
}

describe('clearing the key while a capture is being released', () => {
  it('waits for the stream still being created, deletes it with the key, and only then clears the key', async () => {
    const bed = await createTestBed();
    withKeyStore(bed);
    const { created, start } = await startWhileCreating(bed);
    expect(bed.controller.state.phase).toBe('connecting');

    const clear = bed.controller.clearKey();
    await settle();
    expect(bed.fake.callsOf('clear_api_key')).toEqual([]);
    // The key is still saved, but no new stream may be made with a key about to go.
    expect(bed.controller.canStart).toBe(false);

    created.resolve(sessionFor('late-stream'));
    await Promise.all([start, clear]);
    expect(ofInterest(bed, ['create_stream', 'delete_stream', 'clear_api_key'])).toEqual([
      'create_stream',
      'delete_stream',
      'clear_api_key',
    ]);
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'late-stream' }]);
    expect(bed.controller.state).toMatchObject({ apiKeySaved: false, statusText: 'API key cleared', phase: 'idle' });
    expect(bed.controller.canStart).toBe(false);
  });

  it('waits for a stop that has not sent its deletion yet', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    withKeyStore(bed);
    const clearing = holdEmit(bed, 'overlay:clear');
    const stop = bed.controller.stopCapture();
    await settle();
    const clear = bed.controller.clearKey();
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toEqual([]);
    expect(bed.fake.callsOf('clear_api_key')).toEqual([]);

    clearing.resolve(null);
    await Promise.all([stop, clear]);
    expect(ofInterest(bed, ['delete_stream', 'clear_api_key'])).toEqual(['delete_stream', 'clear_api_key']);
    expect(bed.controller.state).toMatchObject({ apiKeySaved: false, statusText: 'API key cleared', phase: 'idle' });
  });

  it('leaves a key saved while it waited in place', async () => {
    const bed = await createTestBed();
    const { created, start } = await startWhileCreating(bed);
    const clear = bed.controller.clearKey();
    await settle();
    bed.controller.setApiKeyInput('tsn_new_key');
    await bed.controller.saveKey();
    created.resolve(sessionFor('late-stream'));
    await Promise.all([start, clear]);
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'late-stream' }]);
    expect(bed.fake.callsOf('clear_api_key')).toEqual([]);
    expect(bed.controller.state).toMatchObject({ apiKeySaved: true, statusText: 'API key saved', phase: 'idle' });
  });

  it.each([
    ['a stop', (bed: TestBed) => bed.controller.stopCapture()],
    ['clearing the key', (bed: TestBed) => bed.controller.clearKey()],
  ])('shows why the late stream of a start cancelled by %s could not be deleted', async (_name, cancel) => {
    const bed = await createTestBed();
    bed.fake.on('delete_stream', () => {
      throw 'Tessaline request failed with status 502 Bad Gateway.';
    });
    const { created, start } = await startWhileCreating(bed);
    const cancelled = cancel(bed);
    await settle();
    created.resolve(sessionFor('late-stream'));
    await Promise.all([start, cancelled]);
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'late-stream' }]);
    expect(bed.controller.state).toMatchObject({
      phase: 'idle',
      session: null,
      statusText: 'Tessaline request failed with status 502 Bad Gateway.',
    });
  });
});

describe('toggling while the room is being joined', () => {
  async function joinWhileToggling(toggles: number, hideOutcome: () => unknown) {
    const joining = deferred<void>();
    const bed = await createTestBed({ joinRoom: () => joining.promise });
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.controller.state.session).not.toBeNull();
    bed.fake.on('plugin:window|hide', hideOutcome);
    const presses = Array.from({ length: toggles }, () => bed.controller.toggleOverlay().catch(() => undefined));
    await settle();
    joining.resolve();
    await settle();
    return { bed, done: Promise.all([start, ...presses]) };
  }

  it.each([
    ['after the hide has ended', false],
    ['while the hide is still under way', true],
  ])('a show then a hide leave the overlay hidden %s, with no requests while hidden', async (_name, hideLate) => {
    const hidden = deferred<null>();
    const { bed, done } = await joinWhileToggling(2, () => (hideLate ? hidden.promise : null));
    hidden.resolve(null);
    await done;
    await settle();

    expect(bed.controller.state).toMatchObject({
      phase: 'warming',
      overlayVisible: false,
      loopActive: false,
      statusText: 'Overlay hidden; stream warm',
    });
    const requests = bed.fake.callsOf('translate_frame').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(bed.fake.callsOf('translate_frame')).toHaveLength(requests);

    await bed.controller.toggleOverlay();
    expect(bed.controller.state).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
  });

  it.each([
    ['a show is shown again', 1, 2],
    ['a show, a hide and a show end shown', 3, 3],
  ])('%s at the end of the start', async (_name, toggles, shows) => {
    const { bed, done } = await joinWhileToggling(toggles, () => null);
    await done;
    expect(bed.controller.state).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(shows);
  });

  it('a hide that the window refused is made again at the end of the start', async () => {
    let refusals = 1;
    const { bed, done } = await joinWhileToggling(2, () => {
      if (refusals-- > 0) throw 'plugin:window|hide not allowed';
      return null;
    });
    await done;
    expect(bed.fake.callsOf('plugin:window|hide')).toHaveLength(2);
    expect(bed.controller.state).toMatchObject({ phase: 'warming', overlayVisible: false, loopActive: false });
    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS);
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', session: null });
  });
});

describe('a show that fails while the overlay is hidden', () => {
  it('keeps the warm stop, so the capture still ends 30 s after the hide', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    await bed.controller.toggleOverlay();
    expect(bed.controller.state.phase).toBe('warming');
    bed.fake.on('plugin:event|emit_to', (args) => {
      if (args.event === 'overlay:set-bounds') throw 'plugin:event|emit_to not allowed';
      return null;
    });
    await expect(bed.controller.toggleOverlay()).rejects.toBe('plugin:event|emit_to not allowed');
    expect(bed.controller.state).toMatchObject({ phase: 'warming', overlayVisible: false });

    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS);
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
    expect(bed.controller.state).toMatchObject({ phase: 'idle', session: null, keepaliveTimer: null });
  });
});

describe('the screen track ending before the capture is published', () => {
  it.each<[string, (bed: TestBed, track: FakeTrack, joining: Deferred<void>) => Promise<void>, boolean]>([
    [
      'while the stream is created',
      async (bed, track) => {
        const { created, start } = await startWhileCreating(bed);
        track.end();
        await settle();
        created.resolve(sessionFor());
        await start;
      },
      false,
    ],
    [
      'while the room is joined',
      async (bed, track, joining) => {
        const start = bed.controller.startCapture();
        await settle();
        track.end();
        await settle();
        joining.resolve();
        await start;
      },
      true,
    ],
    [
      'before the picked screen was in hand',
      async (bed, track) => {
        track.readyState = 'ended';
        await bed.controller.startCapture();
      },
      false,
    ],
  ])('%s ends the capture fully and publishes nothing', async (name, run, joined) => {
    const joining = deferred<void>();
    const bed = await createTestBed({ joinRoom: () => joining.promise });
    const track = new FakeTrack(bed.timeline);
    bed.pickScreen.mockResolvedValue(fakeStream([track]));
    await run(bed, track, joining);
    await settle();

    expect(bed.rooms.flatMap((room) => room.publishes)).toEqual([]);
    expect(bed.rooms.every((room) => room.disconnects >= 1)).toBe(true);
    expect(bed.rooms).toHaveLength(joined ? 1 : 0);
    const created = bed.fake.callsOf('create_stream').length;
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(created);
    expect(created).toBe(name.startsWith('before') ? 0 : 1);
    expect(bed.controller.state).toMatchObject({
      phase: 'idle',
      statusText: 'Ready',
      session: null,
      room: null,
      captureStream: null,
      keepaliveTimer: null,
      overlayVisible: false,
    });
    expect(track.readyState).toBe('ended');
  });
});
