import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { installFakePlatform, makeMonitor } from '../platform/fakePlatform';
import { placeOverlay, resolveMonitor } from './overlayPlacement';
import { useOverlayBoxes } from './useOverlayBoxes';

afterEach(cleanup);

const flush = () => act(async () => {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
});

const left = makeMonitor('Left', 0, 0, 1920, 1080);
const right = makeMonitor('Right', 1920, -200, 2880, 1620, 1.5);

describe('monitor of the overlay', () => {
  it.each<[string, Parameters<typeof installFakePlatform>[0], string, unknown]>([
    ['the primary one when it is second in the list', { monitors: [left, right], primary: right }, 'primary', right],
    ['the first when the framework reports no primary', { monitors: [left, right], primary: null }, 'primary', left],
    ['the one at the index', { monitors: [left, right] }, '1', right],
    ['the first for an index past the list', { monitors: [left] }, '1', left],
    ['index 0 for the empty text', { monitors: [left, right] }, '', left],
    ['index 1 with blanks around it', { monitors: [left, right] }, ' 1 ', right],
    ['the first for a negative index', { monitors: [left, right] }, '-1', left],
    ['the first for a fraction', { monitors: [left, right] }, '0.5', left],
    ['the first for a text that is no number', { monitors: [left, right] }, 'second', left],
    ['none when no monitor is reported', { monitors: [], primary: null }, 'primary', null],
  ])('is %s', async (_name, options, monitorId, expected) => {
    installFakePlatform({ label: 'overlay', ...options });
    expect(await resolveMonitor(monitorId)).toEqual(expected);
  });

  it('asks for the monitors anew on each placement', async () => {
    const fake = installFakePlatform({ label: 'overlay', monitors: [left] });
    await resolveMonitor('0');
    fake.monitors = [left, right];
    expect(await resolveMonitor('1')).toEqual(right);
  });
});

describe('overlay placement', () => {
  it('covers the whole monitor in physical pixels, then makes itself click-through and on top', async () => {
    const fake = installFakePlatform({ label: 'overlay', monitors: [left, right] });
    await placeOverlay('1');
    expect(fake.calls.filter((call) => call.command.startsWith('plugin:window|set_'))).toEqual([
      { command: 'plugin:window|set_position', args: { label: 'overlay', value: { x: 1920, y: -200 } } },
      { command: 'plugin:window|set_size', args: { label: 'overlay', value: { width: 2880, height: 1620 } } },
      { command: 'plugin:window|set_ignore_cursor_events', args: { label: 'overlay', value: true } },
      { command: 'plugin:window|set_always_on_top', args: { label: 'overlay', value: true } },
    ]);
  });

  it('leaves the window where it is without monitors', async () => {
    const fake = installFakePlatform({ label: 'overlay', monitors: [], primary: null });
    await placeOverlay('primary');
    expect(fake.calls.filter((call) => call.command.startsWith('plugin:window|set_'))).toEqual([]);
  });

  it('ends at the first step that fails', async () => {
    const fake = installFakePlatform({ label: 'overlay', monitors: [left] });
    fake.on('plugin:window|set_size', () => {
      throw 'plugin:window|set_size not allowed';
    });
    await expect(placeOverlay('0')).rejects.toBe('plugin:window|set_size not allowed');
    expect(fake.callsOf('plugin:window|set_ignore_cursor_events')).toEqual([]);
  });
});

describe('overlay window behaviour', () => {
  const items = (count: number) =>
    Array.from({ length: count }, (_, i) => ({
      id: `${i}-x`,
      sourceText: 's',
      translatedText: `t${i}`,
      sourceLanguage: 'de',
      confidence: 1,
      bbox: { x: 0, y: 0, width: 0.1, height: 0.1 },
    }));

  it('asks for click-through and always-on-top at once when mounted', async () => {
    const fake = installFakePlatform({ label: 'overlay' });
    renderHook(() => useOverlayBoxes());
    await flush();
    expect(fake.callsOf('plugin:window|set_ignore_cursor_events')).toEqual([{ label: 'overlay', value: true }]);
    expect(fake.callsOf('plugin:window|set_always_on_top')).toEqual([{ label: 'overlay', value: true }]);
  });

  it('takes the boxes as sent, empties them on a clear or an empty list, and places itself on set-bounds', async () => {
    const fake = installFakePlatform({ label: 'overlay', monitors: [left, right] });
    const { result } = renderHook(() => useOverlayBoxes(), { wrapper: StrictMode });
    await flush();

    act(() => fake.emit('overlay:update-boxes', items(3)));
    expect(result.current.map((box) => box.translatedText)).toEqual(['t0', 't1', 't2']);
    act(() => fake.emit('overlay:clear'));
    expect(result.current).toEqual([]);
    act(() => fake.emit('overlay:update-boxes', items(2)));
    act(() => fake.emit('overlay:update-boxes', []));
    expect(result.current).toEqual([]);

    act(() => fake.emit('overlay:set-bounds', { monitorId: '1' }));
    await flush();
    expect(fake.callsOf('plugin:window|set_position')).toEqual([{ label: 'overlay', value: { x: 1920, y: -200 } }]);
  });

  it('keeps its boxes for a payload that is no list', async () => {
    const fake = installFakePlatform({ label: 'overlay' });
    const { result } = renderHook(() => useOverlayBoxes());
    await flush();
    act(() => fake.emit('overlay:update-boxes', items(1)));
    act(() => fake.emit('overlay:update-boxes', { items: [] }));
    expect(result.current).toHaveLength(1);
  });

  it('holds no subscription once unmounted', async () => {
    const fake = installFakePlatform({ label: 'overlay' });
    const { unmount } = renderHook(() => useOverlayBoxes(), { wrapper: StrictMode });
    await flush();
    expect(fake.listenerCount('overlay:update-boxes')).toBe(1);
    unmount();
    await flush();
    for (const event of ['overlay:update-boxes', 'overlay:clear', 'overlay:set-bounds']) {
      expect(fake.listenerCount(event)).toBe(0);
    }
  });
});
