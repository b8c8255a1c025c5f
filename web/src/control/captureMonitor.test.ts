import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeMonitor } from '../platform/fakePlatform';
import { monitorIdText, readMonitorId } from '../shared/monitorId';
import { WARM_TIMEOUT_MS } from './capturePhase';
import { NEEDS_X11_SESSION } from './captureMonitor';
import { createTestBed, deferred, seen, settle, type TestBed } from './captureTestBed';

const LEFT = makeMonitor('DUMMY0', 0, 0, 1920, 1080);
const RIGHT = makeMonitor('DUMMY1', 1920, 0, 1280, 1024);
const THIRD = makeMonitor('DUMMY2', 3200, 0, 1024, 768);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const listening = new WeakSet<TestBed>();

/** The framework's list changed as the X server's did, and it says so. */
async function monitorsBecome(bed: TestBed, monitors: typeof LEFT[], primary?: typeof LEFT) {
  if (!listening.has(bed)) {
    bed.controller.listenNativeEvents();
    listening.add(bed);
    await settle();
  }
  bed.fake.monitors = monitors;
  bed.fake.primary = primary;
  bed.fake.emit('monitors:changed');
  await settle();
}

describe('one rule reads a monitor id', () => {
  const table = JSON.parse(readFileSync(resolve(__dirname, '../../../tests/data/monitor_ids.json'), 'utf8')) as {
    cases: { id: unknown; reads: string }[];
  };

  it.each(table.cases.map((c) => [JSON.stringify(c.id), c.id, c.reads] as const))('%s reads as %s', (_shown, id, reads) => {
    expect(monitorIdText(readMonitorId(id))).toBe(reads);
  });
});

describe('the monitor a capture shows', () => {
  it.each([
    { monitorId: 'primary', primary: undefined, covered: LEFT },
    { monitorId: 'primary', primary: RIGHT, covered: RIGHT },
    { monitorId: '1', primary: undefined, covered: RIGHT },
    { monitorId: ' 01 ', primary: undefined, covered: RIGHT },
    // Read by the rule the native half reads it by: anything that is no decimal index names the first monitor.
    { monitorId: '0x1', primary: RIGHT, covered: LEFT },
    { monitorId: 'left', primary: RIGHT, covered: LEFT },
  ])('$monitorId with the primary at $primary.name is $covered.name, fixed by name', async ({ monitorId, primary, covered }) => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], primary, settings: { overlayMonitorId: monitorId } });
    await bed.controller.startCapture();
    expect(bed.controller.state.phase).toBe('active');
    expect(bed.fake.emitsOf('overlay:set-bounds')).toEqual([
      { monitorId: String([LEFT, RIGHT].indexOf(covered)), monitorName: covered.name },
    ]);
    // The native half hears the name before the screen is asked for, and aims the grant at it.
    expect(bed.fake.captureMonitor).toBe(covered.name);
    expect(bed.timeline).toContain('set_capture_monitor');
    expect(bed.pickScreen).toHaveBeenCalledTimes(1);
  });

  it('keeps the monitor of the start when the primary moves and the list is reordered, across a hide and show', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT] });
    await bed.controller.startCapture();
    // X lists the primary first.
    await monitorsBecome(bed, [RIGHT, LEFT], RIGHT);
    await bed.controller.toggleOverlay();
    await bed.controller.toggleOverlay();
    expect(bed.fake.emitsOf('overlay:set-bounds').map((b) => (b as { monitorName: string }).monitorName)).toEqual([
      'DUMMY0',
      'DUMMY0',
    ]);
  });

  it('covers its monitor again at once when that one is resized or moved, and not when another changes', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' } });
    await bed.controller.startCapture();
    await monitorsBecome(bed, [LEFT, makeMonitor('DUMMY1', 1920, 0, 1024, 768)]);
    await monitorsBecome(bed, [makeMonitor('DUMMY0', 1024, 0, 1920, 1080), makeMonitor('DUMMY1', 0, 0, 1024, 768)]);
    await monitorsBecome(bed, [makeMonitor('DUMMY0', 1024, 0, 1600, 900), makeMonitor('DUMMY1', 0, 0, 1024, 768)]);
    expect(bed.fake.emitsOf('overlay:set-bounds')).toHaveLength(3);
    expect(bed.controller.state).toMatchObject({ phase: 'active', overlayVisible: true, statusText: 'Overlay live' });
  });
});

describe('the capture\'s monitor unplugged', () => {
  async function liveOnRight() {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' } });
    await bed.controller.startCapture();
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.fake.callsOf('translate_frame')).toHaveLength(1);
    await monitorsBecome(bed, [LEFT]);
    return bed;
  }

  it('hides the overlay, pauses the loop and names the monitor; back in time, it covers it and translates again', async () => {
    const bed = await liveOnRight();
    expect(seen(bed.controller)).toMatchObject({
      phase: 'warming',
      overlayVisible: false,
      statusText: 'DUMMY1 is disconnected',
      loopActive: false,
      monitorGone: true,
    });
    expect(bed.fake.callsOf('plugin:window|hide')).toEqual([{ label: 'overlay' }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bed.fake.callsOf('translate_frame')).toHaveLength(1);
    // A toggle while it is gone only says what to do once it is back.
    await bed.controller.toggleOverlay();
    await bed.controller.toggleOverlay();
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(1);

    await monitorsBecome(bed, [LEFT, makeMonitor('DUMMY1', 1920, 0, 1280, 1024)]);
    expect(seen(bed.controller)).toMatchObject({ phase: 'active', overlayVisible: true, statusText: 'Overlay live', warmTimer: null });
    expect(bed.fake.emitsOf('overlay:set-bounds').at(-1)).toEqual({ monitorId: '1', monitorName: 'DUMMY1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.fake.callsOf('translate_frame')).toHaveLength(2);
    // The warm stop of the unplug was called off.
    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS);
    expect(bed.controller.captureFacts.session).not.toBeNull();
  });

  it('a user who hid the overlay while it was gone finds it hidden when it is back', async () => {
    const bed = await liveOnRight();
    await bed.controller.toggleOverlay();
    await monitorsBecome(bed, [LEFT, RIGHT]);
    expect(bed.controller.state).toMatchObject({ phase: 'warming', overlayVisible: false, statusText: 'Overlay hidden; stream warm' });
  });

  it('gone for 30 s: the capture stops and its stream is deleted once', async () => {
    const bed = await liveOnRight();
    await vi.advanceTimersByTimeAsync(WARM_TIMEOUT_MS);
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', sessionModelId: null, statusText: 'Ready' });
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
    await monitorsBecome(bed, [LEFT, RIGHT]);
    expect(bed.fake.callsOf('plugin:window|show')).toHaveLength(1);
  });

  it('counts the 30 s from when the overlay stopped being shown, whether hidden by the user or by the unplug', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' } });
    await bed.controller.startCapture();
    await bed.controller.toggleOverlay();
    await vi.advanceTimersByTimeAsync(20_000);
    await monitorsBecome(bed, [LEFT]);
    await monitorsBecome(bed, [LEFT, RIGHT]);
    expect(bed.controller.state).toMatchObject({ phase: 'warming', statusText: 'Overlay hidden; stream warm' });
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', sessionModelId: null });
  });

  it('gone between the click and the end of the start: the start ends with the overlay hidden and says so', async () => {
    const join = deferred<void>();
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' }, joinRoom: () => join.promise });
    const start = bed.controller.startCapture();
    await settle();
    await monitorsBecome(bed, [LEFT]);
    join.resolve();
    await start;
    expect(bed.controller.state).toMatchObject({ phase: 'warming', overlayVisible: false, statusText: 'DUMMY1 is disconnected' });
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
    expect(bed.fake.emitsOf('overlay:set-bounds')).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.fake.callsOf('translate_frame')).toEqual([]);
  });

  it('gone when the overlay is about to be shown, before any event says so: the overlay stays hidden', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' } });
    bed.fake.on('create_stream', () => {
      bed.fake.monitors = [LEFT];
      return { streamId: 'stream-1', livekitUrl: 'wss://x', livekitToken: 't', expiresAtMs: null, ttlSeconds: null, modelId: 'm' };
    });
    await bed.controller.startCapture();
    expect(bed.controller.state).toMatchObject({ phase: 'warming', statusText: 'DUMMY1 is disconnected' });
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
  });

  it('gone while the screen is asked for: the refused pick says the monitor is not connected', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], settings: { overlayMonitorId: '1' } });
    bed.pickScreen.mockImplementationOnce(async () => {
      bed.fake.monitors = [LEFT];
      throw new DOMException('Permission denied', 'NotAllowedError');
    });
    await bed.controller.startCapture();
    expect(bed.controller.state).toMatchObject({ phase: 'error', statusText: 'DUMMY1 is not connected', sessionModelId: null });
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
  });
});

describe('a start that cannot capture', () => {
  it.each([
    {
      what: 'a Wayland session',
      arrange: () => {
        window.__PARLANDRIX__ = { ...window.__PARLANDRIX__, screenCapture: 'needs-x11-session' };
        return '0';
      },
      text: NEEDS_X11_SESSION,
    },
    { what: 'a monitor that is not connected', arrange: () => '2', text: 'Monitor 3 is not connected' },
  ])('fails on $what before the screen is picked or a stream created', async ({ arrange, text }) => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT] });
    bed.controller.setSetting('overlayMonitorId', arrange());
    await bed.controller.startCapture();
    expect(bed.controller.state).toMatchObject({ phase: 'error', statusText: text, sessionModelId: null });
    expect(bed.pickScreen).not.toHaveBeenCalled();
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
    // Nothing is held, so the user can start again once the cause is gone.
    expect(bed.controller.canStart).toBe(true);
  });

  it('names a monitor that went away as the Monitor field last offered it', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT] });
    bed.controller.setSetting('overlayMonitorId', '1');
    bed.fake.monitors = [LEFT];
    await bed.controller.startCapture();
    expect(bed.controller.state.statusText).toBe('DUMMY1 is not connected');
  });
});

describe('the Monitor field', () => {
  const field = (bed: TestBed) => bed.controller.monitorField().map((option) => `${option.id}:${option.label}`);

  it('follows monitors unplugged, plugged in and a new primary, and each pick starts on the monitor it names', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT, THIRD] });
    await monitorsBecome(bed, [LEFT, THIRD]);
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY0', '1:DUMMY2']);
    bed.controller.setSetting('overlayMonitorId', '1');
    await bed.controller.startCapture();
    expect(bed.fake.captureMonitor).toBe('DUMMY2');
    expect(bed.fake.emitsOf('overlay:set-bounds').at(-1)).toEqual({ monitorId: '1', monitorName: 'DUMMY2' });
    await bed.controller.stopCapture();

    await monitorsBecome(bed, [RIGHT, LEFT, THIRD], RIGHT);
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY1', '1:DUMMY0', '2:DUMMY2']);
    bed.controller.setSetting('overlayMonitorId', '0');
    await bed.controller.startCapture();
    expect(bed.fake.captureMonitor).toBe('DUMMY1');
  });

  it('shows a saved monitor that is not connected as such, and as itself once it is back', async () => {
    const bed = await createTestBed({ monitors: [LEFT], settings: { overlayMonitorId: '1' } });
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY0', '1:Monitor 2 (not connected)']);
    await monitorsBecome(bed, [LEFT, RIGHT]);
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1']);
    await monitorsBecome(bed, [LEFT]);
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1 (not connected)']);
  });

  it('reads the list again when the window gains the focus', async () => {
    const bed = await createTestBed({ monitors: [LEFT] });
    const release = bed.controller.listenNativeEvents();
    bed.fake.monitors = [LEFT, RIGHT];
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(field(bed)).toEqual(['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1']);
    release();
  });
});
