// Event orders in which the native half, the room or the user answer late: each ends with the stream deleted once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WARM_TIMEOUT_MS } from './capturePhase';
import {
  createTestBed,
  deferred,
  FakeTrack,
  fakeStream,
  seen,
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
      sessionModelId: null,
      statusText: 'Tessaline request failed with status 502 Bad Gateway.',
    });
  });
});

describe('the user\'s presses while the room is being joined', () => {
  type Press = 'toggle' | 'hotkey' | 'start';

  async function joinWhilePressing(presses: Press[]) {
    const joining = deferred<void>();
    const bed = await createTestBed({ joinRoom: () => joining.promise });
    bed.controller.listenNativeEvents();
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.controller.captureFacts.session).not.toBeNull();
    const done: Promise<void>[] = [start];
    for (const press of presses) {
      if (press === 'hotkey') bed.fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
      else done.push(press === 'start' ? bed.controller.startCapture() : bed.controller.toggleOverlay());
      await settle();
    }
    await vi.advanceTimersByTimeAsync(3000);
    expect(seen(bed.controller)).toMatchObject({ phase: 'connecting', overlayVisible: false, loopActive: false });
    joining.resolve();
    await Promise.all(done);
    await settle();
    return bed;
  }

  it.each<[string, Press[], boolean]>([
    ['one Toggle ends shown', ['toggle'], true],
    ['a second Toggle ends hidden', ['toggle', 'toggle'], false],
    ['a third Toggle ends shown', ['toggle', 'toggle', 'toggle'], true],
    ['Start after a hide ends shown', ['toggle', 'toggle', 'start'], true],
    ['the hotkey counts as a Toggle', ['hotkey', 'hotkey'], false],
  ])('%s, and nothing is shown or translated before the screen is published', async (_name, presses, shown) => {
    const bed = await joinWhilePressing(presses);
    const published = bed.timeline.indexOf('room.publishTrack');
    const overlayCalls = ['plugin:window|show', 'plugin:window|hide', 'translate_frame'];
    const firstOverlayCall = bed.timeline.findIndex((entry) => overlayCalls.includes(entry));
    expect(firstOverlayCall === -1 || firstOverlayCall > published).toBe(true);
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(shown ? 1 : 0);
    expect(bed.fake.callsOf('plugin:window|hide')).toHaveLength(shown ? 0 : 1);
    expect(seen(bed.controller)).toMatchObject(
      shown
        ? { phase: 'active', overlayVisible: true, loopActive: true, statusText: 'Overlay live' }
        : { phase: 'warming', overlayVisible: false, loopActive: false, statusText: 'Overlay hidden; stream warm' },
    );
  });

  it('ends hidden on a hide and stops 30 s later, with no requests meanwhile', async () => {
    const bed = await joinWhilePressing(['toggle', 'toggle']);
    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS - 1);
    expect(bed.fake.callsOf('translate_frame')).toEqual([]);
    expect(bed.controller.captureFacts.session).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', sessionModelId: null, statusText: 'Ready' });
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
  });

  it('ends hidden on a hide, and the next Toggle shows it', async () => {
    const bed = await joinWhilePressing(['toggle', 'toggle']);
    await bed.controller.toggleOverlay();
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
    expect(seen(bed.controller).warmTimer).toBeNull();
  });
});

describe('toggles after the start', () => {
  it('a hide that the window refused leaves the overlay up, and the next Toggle shows it again', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    bed.fake.on('plugin:window|hide', () => {
      throw 'plugin:window|hide not allowed';
    });
    await expect(bed.controller.toggleOverlay()).rejects.toBe('plugin:window|hide not allowed');
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: false });
    expect(seen(bed.controller).warmTimer).toBeNull();

    await bed.controller.toggleOverlay();
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(2);
  });

  it('a Toggle made while a hide is under way wins even when that hide then fails', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    const hiding = deferred<null>();
    bed.fake.on('plugin:window|hide', () => hiding.promise);
    const hide = bed.controller.toggleOverlay().catch((failure: unknown) => failure);
    await settle();
    const show = bed.controller.toggleOverlay();
    hiding.reject('plugin:window|hide not allowed');
    expect(await hide).toBe('plugin:window|hide not allowed');
    await show;
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
  });

  it('two quick presses leave the overlay as the second asked, without hiding it between', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    await Promise.all([bed.controller.toggleOverlay(), bed.controller.toggleOverlay()]);
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
    expect(bed.fake.callsOf('plugin:window|hide')).toEqual([]);
  });
});

describe('a capture that ended', () => {
  it('lets none of its queued toggles act on the next capture once its slow hide answers', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    const slowHide = deferred<null>();
    let hides = 0;
    bed.fake.on('plugin:window|hide', () => (hides++ === 0 ? slowHide.promise : null));
    const hide = bed.controller.toggleOverlay();
    await settle();
    expect(bed.fake.callsOf('plugin:window|hide')).toHaveLength(1);
    const presses = [hide, bed.controller.toggleOverlay()];
    await settle();
    await bed.controller.stopCapture();
    bed.fake.on('create_stream', () => sessionFor('stream-2'));
    await bed.controller.startCapture();
    expect(bed.controller.state).toMatchObject({ phase: 'active', overlayVisible: true });

    const placements = bed.fake.emitsOf('overlay:set-bounds').length;
    slowHide.resolve(null);
    await Promise.all(presses);
    await settle();
    expect(bed.fake.emitsOf('overlay:set-bounds')).toHaveLength(placements);
    expect(seen(bed.controller)).toMatchObject({
      phase: 'active',
      overlayVisible: true,
      loopActive: true,
      statusText: 'Overlay live',
    });
    expect(bed.controller.captureFacts.session?.streamId).toBe('stream-2');
    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS);
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
  });
});

describe('a window step that never answers', () => {
  it('holds up only its own capture: the next one shows its overlay', async () => {
    const bed = await createTestBed();
    await bed.controller.startCapture();
    let hides = 0;
    bed.fake.on('plugin:window|hide', () => (hides++ === 0 ? new Promise(() => undefined) : null));
    void bed.controller.toggleOverlay();
    await settle();
    await bed.controller.stopCapture();
    bed.fake.on('create_stream', () => sessionFor('stream-2'));
    await bed.controller.startCapture();
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true });
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(2);
    await bed.controller.toggleOverlay();
    expect(bed.controller.state).toMatchObject({ phase: 'warming', overlayVisible: false });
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
    expect(seen(bed.controller)).toMatchObject({ phase: 'idle', sessionModelId: null, keepaliveTimer: null });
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
    expect(seen(bed.controller)).toMatchObject({
      phase: 'idle',
      statusText: 'Ready',
      sessionModelId: null,
      room: null,
      captureStream: null,
      keepaliveTimer: null,
      overlayVisible: false,
    });
    expect(track.readyState).toBe('ended');
  });
});
