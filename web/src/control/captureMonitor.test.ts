import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeMonitor } from '../platform/fakePlatform';
import { NEEDS_X11_SESSION } from './captureMonitor';
import { createTestBed } from './captureTestBed';

const LEFT = makeMonitor('DUMMY0', 0, 0, 1920, 1080);
const RIGHT = makeMonitor('DUMMY1', 1920, 0, 1280, 1024);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the monitor a capture shows', () => {
  it.each([
    { monitorId: 'primary', primary: undefined, covered: '0' },
    { monitorId: 'primary', primary: RIGHT, covered: '1' },
    { monitorId: '1', primary: undefined, covered: '1' },
    // Read as the overlay reads it: anything that is no whole number falls back to the first monitor.
    { monitorId: 'left', primary: RIGHT, covered: 'left' },
  ])('$monitorId with the primary at $primary.name covers $covered', async ({ monitorId, primary, covered }) => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT], primary, settings: { overlayMonitorId: monitorId } });
    await bed.controller.startCapture();
    expect(bed.controller.state.phase).toBe('active');
    expect(bed.fake.emitsOf('overlay:set-bounds')).toEqual([{ monitorId: covered }]);
  });

  it('keeps the primary of the start when the primary moves during the capture', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT] });
    await bed.controller.startCapture();
    bed.fake.primary = RIGHT;
    await bed.controller.toggleOverlay();
    await bed.controller.toggleOverlay();
    expect(bed.fake.emitsOf('overlay:set-bounds')).toEqual([{ monitorId: '0' }, { monitorId: '0' }]);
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
    expect(bed.controller.state).toMatchObject({ phase: 'error', statusText: text, session: null });
    expect(bed.pickScreen).not.toHaveBeenCalled();
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
    expect(bed.fake.callsOf('plugin:window|show')).toEqual([]);
    // Nothing is held, so the user can start again once the cause is gone.
    expect(bed.controller.canStart).toBe(true);
  });

  it('names a monitor that went away as the Monitor field offered it', async () => {
    const bed = await createTestBed({ monitors: [LEFT, RIGHT] });
    bed.controller.setSetting('overlayMonitorId', '1');
    bed.fake.monitors = [LEFT];
    await bed.controller.startCapture();
    expect(bed.controller.state.statusText).toBe('DUMMY1 is not connected');
  });
});
