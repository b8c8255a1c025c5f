import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeMonitor } from '../platform/fakePlatform';
import { NO_VIDEO_TRACK } from './captureSession';
import {
  createTestBed,
  deferred,
  fakeStream,
  HOLO,
  sessionFor,
  seen,
  settle,
  type TestBed,
  type TestBedOptions,
} from './captureTestBed';

// Two minutes, unless a test build of the page shortened it.
const KEEPALIVE_PERIOD_MS = Number(process.env.PARLANDRIX_TEST_KEEPALIVE_MS || 120_000);
const HIDDEN_STOP_MS = 30_000;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function running(options: Parameters<typeof createTestBed>[0] = {}): Promise<TestBed> {
  const bed = await createTestBed(options);
  await bed.controller.startCapture();
  return bed;
}

describe('loading of the control window', () => {
  it('holds the settings, the key state, the models and the monitors once all four are in', async () => {
    const bed = await createTestBed({ settings: { targetLanguage: 'Japanese' } });
    const { state } = bed.controller;
    expect(state.currentSettings?.targetLanguage).toBe('Japanese');
    expect(state.apiKeySaved).toBe(true);
    expect(state.models).toHaveLength(5);
    expect(state.monitorOptions.map((option) => option.label)).toEqual(['Primary monitor', 'Built-in']);
    expect(state.phase).toBe('idle');
    expect(state.statusText).toBe('Ready');
  });

  it('ends in "error" with the first failure and no settings when the key state cannot be read', async () => {
    const bed = await createTestBed({ load: false });
    bed.fake.on('has_api_key', () => {
      throw 'Secret Service is not available';
    });
    await bed.controller.load();
    expect(bed.controller.state).toMatchObject({
      phase: 'error',
      statusText: 'Secret Service is not available',
      currentSettings: null,
      apiKeySaved: false,
    });
  });

  it('opens without a model list, showing why, and a start asks for the list again', async () => {
    const bed = await createTestBed({ load: false });
    const fetchModels = vi.fn(async () => new Response('{}', { status: 502 }));
    vi.stubGlobal('fetch', fetchModels);
    await bed.controller.load();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Could not list Tessaline models (502).' });
    expect(bed.controller.state.currentSettings).not.toBeNull();
    expect(bed.controller.canStart).toBe(true);

    // The service has a ready model by the time of the start; only a new request can know it.
    fetchModels.mockImplementation(
      async () => new Response(JSON.stringify({ data: [{ id: HOLO, status: 'ready' }] }), { status: 200 }),
    );
    await bed.controller.startCapture();
    expect(fetchModels).toHaveBeenCalledTimes(2);
    expect(bed.fake.callsOf('create_stream')).toEqual([{ args: { modelPreference: HOLO } }]);
  });
});

describe('starting a capture', () => {
  it('goes through the phases with their texts and publishes the screen as the room asks', async () => {
    const bed = await createTestBed({ settings: { captureQuality: 'sharp', modelPreference: HOLO } });
    await bed.controller.startCapture();

    expect(bed.shown().phases).toEqual(['idle', 'prompting', 'connecting', 'publishing', 'active']);
    expect(bed.shown().statuses).toEqual([
      'Ready',
      'Choose a screen',
      'Opening Tessaline stream',
      'Publishing screen',
      'Overlay live',
    ]);
    expect(bed.pickScreen).toHaveBeenCalledWith({
      video: { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 5, max: 10 } },
      audio: false,
    });
    expect(bed.fake.callsOf('create_stream')).toEqual([{ args: { modelPreference: HOLO } }]);
    const [room] = bed.rooms;
    expect(room.options).toEqual({ adaptiveStream: false, dynacast: false });
    expect(room.connects).toEqual([['wss://media.example.test', 'token-0']]);
    expect(room.publishes).toEqual([
      { track: bed.track, options: { name: 'parlandrix-screen', source: 'screen_share', simulcast: false } },
    ]);
    expect(bed.controller.captureFacts.session).toEqual(sessionFor());
    expect(bed.controller.state.overlayVisible).toBe(true);
  });

  it('holds the session before joining, and places the overlay before showing it', async () => {
    const bed = await running();
    const order = bed.timeline.filter((entry) =>
      ['create_stream', 'room.connect', 'room.publishTrack', 'plugin:event|emit_to overlay:set-bounds', 'plugin:window|show'].includes(entry),
    );
    expect(order).toEqual([
      'create_stream',
      'room.connect',
      'room.publishTrack',
      'plugin:event|emit_to overlay:set-bounds',
      'plugin:window|show',
    ]);
    expect(bed.fake.callsOf('plugin:event|emit_to')[0]).toEqual({
      target: 'overlay',
      event: 'overlay:set-bounds',
      // "primary" as it stood at the start: the first and only monitor.
      payload: { monitorId: '0', monitorName: 'Built-in' },
    });
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([{ label: 'overlay' }]);
  });

  it('sends no preference when no listed model is ready, and leaves the choice to the native half', async () => {
    const bed = await running({ models: [{ id: HOLO, status: 'loading' }] });
    expect(bed.fake.callsOf('create_stream')).toEqual([{ args: { modelPreference: null } }]);
  });

  it('is refused without a saved key, also from the hotkey, which starts one once a key is saved', async () => {
    const bed = await createTestBed({ keySaved: false });
    await bed.controller.startCapture();
    bed.controller.listenNativeEvents();
    await settle();
    bed.fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
    await settle();
    expect(bed.pickScreen).not.toHaveBeenCalled();
    expect(bed.controller.state.phase).toBe('idle');

    // The same press, with a key saved, starts a capture: the refusal above was the key's doing.
    bed.controller.setApiKeyInput('tsn_fake_key');
    await bed.controller.saveKey();
    bed.fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
    await vi.waitFor(() => expect(bed.controller.state.phase).toBe('active'));
    expect(bed.pickScreen).toHaveBeenCalledTimes(1);
  });

  it('after a cancelled picker shows the web view\'s text in "error", creates nothing, and can start again at once', async () => {
    const bed = await createTestBed();
    bed.pickScreen.mockRejectedValueOnce(new DOMException('Permission denied', 'NotAllowedError'));
    await bed.controller.startCapture();
    expect(bed.controller.state).toMatchObject({ phase: 'error', statusText: 'Permission denied', sessionModelId: null });
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
    expect(bed.fake.callsOf('delete_stream')).toEqual([]);
    expect(bed.controller.canStart).toBe(true);

    const before = bed.shown().phases.length;
    await bed.controller.startCapture();
    expect(bed.shown().phases.slice(before)).toEqual(['idle', 'prompting', 'connecting', 'publishing', 'active']);
  });

  it.each<[string, TestBedOptions, (bed: TestBed) => void, string, boolean]>([
    ['the stream cannot be created', {}, (bed) => bed.fake.on('create_stream', () => { throw 'Tessaline request failed with status 401 Unauthorized.'; }), 'Tessaline request failed with status 401 Unauthorized.', false],
    ['the room cannot be joined', { connectFailure: new Error('could not establish signal connection') }, () => undefined, 'could not establish signal connection', true],
    ['the capture has no video track', {}, (bed) => bed.pickScreen.mockResolvedValueOnce(fakeStream([])), NO_VIDEO_TRACK, true],
    ['the track cannot be published', { publishFailure: new Error('publication timed out') }, () => undefined, 'publication timed out', true],
    ['the overlay cannot be placed', {}, (bed) => bed.fake.on('plugin:event|emit_to', () => { throw 'plugin:event|emit_to not allowed'; }), 'plugin:event|emit_to not allowed', true],
  ])('that fails because %s stops fully, then shows "error" with the text', async (_name, options, arrange, text, deletes) => {
    const bed = await createTestBed(options);
    arrange(bed);
    await bed.controller.startCapture();

    expect(seen(bed.controller)).toMatchObject({ phase: 'error', statusText: text, sessionModelId: null, room: null, captureStream: null });
    expect(bed.fake.callsOf('delete_stream')).toEqual(deletes ? [{ streamId: 'stream-1' }] : []);
    expect(bed.rooms.every((room) => room.disconnects === 1)).toBe(true);
    expect(bed.controller.canStart).toBe(true);
  });

  it('that fails after the screen was picked stops the picked screen', async () => {
    const bed = await createTestBed({ connectFailure: new Error('no route') });
    await bed.controller.startCapture();
    expect(bed.track.stopped).toBe(true);
  });
});


describe('stopping a capture', () => {
  it('clears the overlay, hides it, stops the screen, leaves the room and then deletes the stream', async () => {
    const bed = await running();
    bed.timeline.length = 0;
    await bed.controller.stopCapture();
    const order = bed.timeline.filter((entry) => !entry.startsWith('translate_frame'));
    expect(order).toEqual([
      'plugin:event|emit_to overlay:clear',
      'plugin:window|hide',
      'track.stop',
      'room.disconnect',
      'delete_stream',
    ]);
    expect(bed.shown().statuses.slice(-2)).toEqual(['Stopping', 'Ready']);
    expect(seen(bed.controller)).toMatchObject({
      phase: 'idle',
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
  });

  it('when idle still shows "Stopping", then "Ready", and deletes nothing', async () => {
    const bed = await createTestBed();
    await bed.controller.stopCapture();
    expect(bed.shown().statuses).toEqual(['Ready', 'Stopping', 'Ready']);
    expect(bed.shown().phases).toEqual(['idle']);
    expect(bed.fake.callsOf('delete_stream')).toEqual([]);
  });

  it('twice at once, from the tray and the button, deletes the stream once, the second returning at once', async () => {
    const bed = await running();
    bed.controller.listenNativeEvents();
    await settle();
    const deletion = deferred<null>();
    bed.fake.on('delete_stream', () => deletion.promise);
    bed.fake.emit('tray:stop-capture');
    await settle();
    expect(bed.controller.state.phase).toBe('stopping');
    let secondDone = false;
    await bed.controller.stopCapture().then(() => (secondDone = true));
    expect(secondDone).toBe(true);
    expect(bed.controller.state.phase).toBe('stopping');
    deletion.resolve(null);
    await vi.waitFor(() => expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready' }));
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
  });

  it('whose deletion fails ends "idle" with the deletion\'s text', async () => {
    const bed = await running();
    bed.fake.on('delete_stream', () => {
      throw 'Tessaline request failed with status 500 Internal Server Error.';
    });
    await bed.controller.stopCapture();
    expect(bed.controller.state).toMatchObject({
      phase: 'idle',
      sessionModelId: null,
      statusText: 'Tessaline request failed with status 500 Internal Server Error.',
    });
    expect(bed.controller.canStart).toBe(true);
  });

  it('releases the screen and the stream even when the overlay cannot be cleared or hidden', async () => {
    const bed = await running();
    bed.fake.on('plugin:event|emit_to', () => {
      throw 'overlay gone';
    });
    bed.fake.on('plugin:window|hide', () => {
      throw 'overlay gone';
    });
    await bed.controller.stopCapture();
    expect(bed.track.stopped).toBe(true);
    expect(bed.rooms[0].disconnects).toBe(1);
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready', stopInProgress: false });
  });

  it('runs fully when the shared screen ends from outside the page', async () => {
    const bed = await running();
    bed.track.end();
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready' });
  });

  it('refuses a start while its deletion is still under way', async () => {
    const bed = await running();
    const deletion = deferred<null>();
    bed.fake.on('delete_stream', () => deletion.promise);
    const stop = bed.controller.stopCapture();
    await settle();
    expect(bed.controller.canStart).toBe(false);
    await bed.controller.startCapture();
    expect(bed.pickScreen).toHaveBeenCalledTimes(1);
    deletion.resolve(null);
    await stop;
    expect(bed.controller.canStart).toBe(true);
  });

  it('during the screen picker cancels the start: the picked screen is released and nothing is created', async () => {
    const bed = await createTestBed();
    const picked = deferred<MediaStream>();
    bed.pickScreen.mockReturnValueOnce(picked.promise);
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.controller.state.phase).toBe('prompting');
    await bed.controller.stopCapture();
    picked.resolve(fakeStream([bed.track]));
    await start;
    expect(bed.track.stopped).toBe(true);
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
    expect(seen(bed.controller)).toMatchObject({ phase: 'idle', statusText: 'Ready', captureStream: null });
  });

  it('while the stream is being created cancels the start and deletes the late stream', async () => {
    const bed = await createTestBed();
    const created = deferred<unknown>();
    bed.fake.on('create_stream', () => created.promise);
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.controller.state.phase).toBe('connecting');
    await bed.controller.stopCapture();
    created.resolve(sessionFor('late-stream'));
    await start;
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'late-stream' }]);
    expect(bed.rooms).toEqual([]);
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready', sessionModelId: null });
  });
  it('while the room is being joined ends "idle" and "Ready" even when the join then fails', async () => {
    const joining = deferred<void>();
    const bed = await createTestBed({ joinRoom: () => joining.promise });
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.rooms[0].connects).toHaveLength(1);
    await bed.controller.stopCapture();
    joining.reject(new Error('Client initiated disconnect'));
    await start;
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready', sessionModelId: null });
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
  });
});

describe('showing and hiding the overlay', () => {
  it('toggles: hides while the loop runs, shows while it is paused', async () => {
    const bed = await running();
    await bed.controller.toggleOverlay();
    expect(seen(bed.controller)).toMatchObject({ phase: 'warming', overlayVisible: false, loopActive: false, statusText: 'Overlay hidden; stream warm' });
    expect(bed.fake.callsOf('plugin:window|hide')).toEqual([{ label: 'overlay' }]);
    await bed.controller.toggleOverlay();
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, loopActive: true, statusText: 'Overlay live' });
  });

  it('leaves the overlay hidden when toggled while a stop is under way', async () => {
    const bed = await running();
    await bed.controller.hideOverlay();
    const hidden = deferred<null>();
    bed.fake.on('plugin:window|hide', () => hidden.promise);
    const stop = bed.controller.stopCapture();
    await settle();
    await bed.controller.toggleOverlay();
    hidden.resolve(null);
    await stop;
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(1);
    expect(seen(bed.controller)).toMatchObject({ phase: 'idle', overlayVisible: false, loopActive: false });
  });

  it('stops the capture after 30 s hidden', async () => {
    const bed = await running();
    await bed.controller.hideOverlay();
    await vi.advanceTimersByTimeAsync(HIDDEN_STOP_MS - 1);
    expect(bed.controller.captureFacts.session).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: 'Ready' });
  });

  it('does not stop when shown again within 30 s', async () => {
    const bed = await running();
    await bed.controller.hideOverlay();
    await vi.advanceTimersByTimeAsync(HIDDEN_STOP_MS - 1000);
    await bed.controller.showOverlay();
    await vi.advanceTimersByTimeAsync(HIDDEN_STOP_MS * 2);
    expect(bed.fake.callsOf('delete_stream')).toEqual([]);
    expect(bed.controller.state.phase).toBe('active');
  });

  it('skips showing and hiding without a failure when there is no overlay window, and the loop runs all the same', async () => {
    const bed = await running({ windows: ['main'] });
    expect(bed.controller.state).toMatchObject({ phase: 'active', statusText: 'Overlay live' });
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.fake.callsOf('translate_frame')).toHaveLength(1);
    await bed.controller.hideOverlay();
    expect(bed.controller.state.phase).toBe('warming');
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
    expect(bed.fake.callsOf('plugin:window|hide')).toEqual([]);
  });

  it('keeps the monitor of the start for the whole capture; one chosen meanwhile takes effect at the next start', async () => {
    const bed = await running({ monitors: [makeMonitor('DUMMY0', 0, 0, 1920, 1080), makeMonitor('DUMMY1', 1920, 0, 1280, 1024)] });
    bed.controller.setSetting('overlayMonitorId', '1');
    await bed.controller.toggleOverlay();
    await bed.controller.toggleOverlay();
    const dummy0 = { monitorId: '0', monitorName: 'DUMMY0' };
    expect(bed.fake.emitsOf('overlay:set-bounds')).toEqual([dummy0, dummy0]);
    await bed.controller.stopCapture();
    await bed.controller.startCapture();
    expect(bed.fake.emitsOf('overlay:set-bounds').at(-1)).toEqual({ monitorId: '1', monitorName: 'DUMMY1' });
  });
});

describe('keepalive', () => {
  it('ticks every period once published and merges only the values that are not null', async () => {
    const bed = await running();
    bed.fake.on('keepalive_stream', () => ({ livekitToken: null, expiresAtMs: 99_000, ttlSeconds: 0 }));
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS - 1);
    expect(bed.fake.callsOf('keepalive_stream')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(bed.fake.callsOf('keepalive_stream')).toEqual([{ streamId: 'stream-1' }]);
    expect(bed.controller.captureFacts.session).toMatchObject({ livekitToken: 'token-0', expiresAtMs: 99_000, ttlSeconds: 0 });

    bed.fake.on('keepalive_stream', () => ({ livekitToken: 'token-1' }));
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS);
    await settle();
    expect(bed.controller.captureFacts.session).toMatchObject({ livekitToken: 'token-1', expiresAtMs: 99_000 });
  });

  it('shows a failed keepalive\'s text and keeps the capture going', async () => {
    const bed = await running();
    // A request that never ends keeps the loop from writing its own status.
    bed.fake.on('translate_frame', () => new Promise(() => undefined));
    bed.fake.on('keepalive_stream', () => {
      throw 'Tessaline request failed with status 404 Not Found.';
    });
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS);
    await settle();
    expect(bed.controller.state.statusText).toBe('Tessaline request failed with status 404 Not Found.');
    expect(bed.controller.captureFacts.session).not.toBeNull();
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS);
    expect(bed.fake.callsOf('keepalive_stream')).toHaveLength(2);
  });

  it('never merges a late reply into the session of a later capture', async () => {
    const bed = await running();
    const reply = deferred<unknown>();
    bed.fake.on('keepalive_stream', () => reply.promise);
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS);
    await bed.controller.stopCapture();
    bed.fake.on('create_stream', () => sessionFor('stream-2'));
    await bed.controller.startCapture();
    reply.resolve({ livekitToken: 'token-of-stream-1', expiresAtMs: 5, ttlSeconds: 5 });
    await settle();
    expect(bed.controller.captureFacts.session).toEqual(sessionFor('stream-2'));
  });

  it('drops a reply that arrives after the capture stopped', async () => {
    const bed = await running();
    const reply = deferred<unknown>();
    bed.fake.on('keepalive_stream', () => reply.promise);
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS);
    await bed.controller.stopCapture();
    reply.reject('Tessaline request failed with status 404 Not Found.');
    await settle();
    expect(bed.controller.state).toMatchObject({ sessionModelId: null, statusText: 'Ready' });
    await vi.advanceTimersByTimeAsync(KEEPALIVE_PERIOD_MS * 2);
    expect(bed.fake.callsOf('keepalive_stream')).toHaveLength(1);
  });
});

describe('API key', () => {
  it('is saved as typed, after which the field empties', async () => {
    const bed = await createTestBed({ keySaved: false });
    bed.controller.setApiKeyInput('  tsn_fake_key  ');
    await bed.controller.saveKey();
    expect(bed.fake.callsOf('save_api_key')).toEqual([{ apiKey: '  tsn_fake_key  ' }]);
    expect(bed.controller.state).toMatchObject({ apiKeyInput: '', apiKeySaved: true, statusText: 'API key saved' });
  });

  it('keeps the typed text and tells why when the save fails', async () => {
    const bed = await createTestBed({ keySaved: false });
    bed.fake.on('save_api_key', () => {
      throw 'API key is empty.';
    });
    bed.controller.setApiKeyInput('   ');
    await bed.controller.saveKey();
    expect(bed.controller.state).toMatchObject({ apiKeyInput: '   ', apiKeySaved: false, statusText: 'API key is empty.' });
  });

  it('cleared during a capture stops the capture first', async () => {
    const bed = await running();
    await bed.controller.clearKey();
    const deleted = bed.timeline.indexOf('delete_stream');
    expect(deleted).toBeGreaterThan(-1);
    expect(bed.timeline.indexOf('clear_api_key')).toBeGreaterThan(deleted);
    expect(bed.controller.state).toMatchObject({ apiKeySaved: false, statusText: 'API key cleared', phase: 'idle' });
  });

  it('stays saved when clearing fails', async () => {
    const bed = await createTestBed();
    bed.fake.on('clear_api_key', () => {
      throw 'Secret Service is locked';
    });
    await bed.controller.clearKey();
    expect(bed.controller.state).toMatchObject({ apiKeySaved: true, statusText: 'Secret Service is locked' });
  });
});

describe('settings in use', () => {
  it('take the value as the control gives it and are stored normalised', async () => {
    const bed = await createTestBed();
    bed.controller.setSetting('refreshMs', 0);
    expect(bed.controller.state.currentSettings?.refreshMs).toBe(0);
    await settle();
    expect((bed.fake.files.get('settings.json')?.settings as { refreshMs: number }).refreshMs).toBe(1000);
  });

  it('keep a new value when the store cannot write it', async () => {
    const bed = await createTestBed();
    bed.fake.on('plugin:store|save', () => {
      throw 'Disk full';
    });
    bed.controller.setSetting('targetLanguage', 'Finnish');
    await settle();
    expect(bed.controller.state.currentSettings?.targetLanguage).toBe('Finnish');
    expect(bed.controller.state.statusText).toBe("Couldn't save the settings: Disk full");
  });
});
