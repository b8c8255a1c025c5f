import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, makeMonitor, type FakeNative } from './fakePlatform';
import { availableMonitors, currentLabel, emitTo, getAllWindows, invoke, listen, loadStore, primaryMonitor } from './platform';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('page bridge', () => {
  let fake: FakeNative;
  beforeEach(() => {
    fake = installFakePlatform({ label: 'main' });
  });

  it('resolves a call with its JSON result and rejects it with the native error text', async () => {
    fake.on('create_stream', (args) => ({ echoed: args }));
    fake.on('keepalive_stream', () => {
      throw 'Tessaline request failed with status 404 Not Found.';
    });
    expect(await invoke('create_stream', { args: { modelPreference: null } })).toEqual({
      echoed: { args: { modelPreference: null } },
    });
    await expect(invoke('keepalive_stream', { streamId: 'x' })).rejects.toBe(
      'Tessaline request failed with status 404 Not Found.',
    );
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('reads the window label that the shell handed the page', () => {
    installFakePlatform({ label: 'overlay' });
    expect(currentLabel()).toBe('overlay');
  });

  it('delivers events until the release, then unregisters', async () => {
    const seen: unknown[] = [];
    const release = listen('tray:stop-capture', (payload) => seen.push(payload));
    await flush();
    fake.emit('tray:stop-capture', null);
    release();
    fake.emit('tray:stop-capture', null);
    await flush();
    expect(seen).toEqual([null]);
    expect(fake.listenerCount('tray:stop-capture')).toBe(0);
  });

  it('undoes a registration that completes after its release, and never delivers to it', async () => {
    const handler = vi.fn();
    const release = listen('hotkey:toggle-overlay', handler);
    release();
    release();
    await flush();
    fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
    expect(handler).not.toHaveBeenCalled();
    expect(fake.listenerCount('hotkey:toggle-overlay')).toBe(0);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('sends events to the windows of one label, with null for no payload', async () => {
    await emitTo('overlay', 'overlay:clear');
    await emitTo('overlay', 'overlay:set-bounds', { monitorId: '1' });
    expect(fake.callsOf('plugin:event|emit_to')).toEqual([
      { target: 'overlay', event: 'overlay:clear', payload: null },
      { target: 'overlay', event: 'overlay:set-bounds', payload: { monitorId: '1' } },
    ]);
  });

  it('lists windows and monitors and drives a window by its label', async () => {
    const second = makeMonitor('Right', 1920, 0, 2560, 1440, 1.5);
    fake = installFakePlatform({ monitors: [makeMonitor('Left', 0, 0, 1920, 1080), second], primary: second });
    const windows = await getAllWindows();
    expect(windows.map((window) => window.label)).toEqual(['main', 'overlay']);
    expect(await availableMonitors()).toHaveLength(2);
    expect(await primaryMonitor()).toEqual(second);

    const overlay = windows[1];
    await overlay.setPosition({ x: 1920, y: 0 });
    await overlay.setSize({ width: 2560, height: 1440 });
    await overlay.show();
    expect(fake.calls.slice(-3)).toEqual([
      { command: 'plugin:window|set_position', args: { label: 'overlay', value: { x: 1920, y: 0 } } },
      { command: 'plugin:window|set_size', args: { label: 'overlay', value: { width: 2560, height: 1440 } } },
      { command: 'plugin:window|show', args: { label: 'overlay' } },
    ]);
  });

  it('tells an absent store key from a stored null', async () => {
    const store = await loadStore('probe.json', { autoSave: 250, defaults: { empty: null } });
    expect(await store.get('empty')).toBeNull();
    expect(await store.get('missing')).toBeUndefined();
  });
});

describe('page bridge without a native half', () => {
  it('fails every call with one clear text', async () => {
    vi.resetModules();
    delete window.QWebChannel;
    delete window.qt;
    const platform = await import('./platform');
    await expect(platform.invoke('has_api_key')).rejects.toBe(platform.BRIDGE_UNAVAILABLE);
    const release = platform.listen('tray:stop-capture', () => undefined);
    expect(() => release()).not.toThrow();
  });
});
