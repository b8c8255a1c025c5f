import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { installFakePlatform } from '../platform/fakePlatform';
import { drawnRects } from './drawnRegion';
import { OverlayWindow } from './OverlayWindow';

const flush = () => act(async () => {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
});

// jsdom lays nothing out: a box stands where its percentages put it in a window of this size (CSS pixels).
const view = { width: 1280, height: 720 };
let observers: Array<() => void> = [];

function layOut(this: HTMLElement): DOMRect {
  if (!this.classList.contains('translation-box')) return new DOMRect(0, 0, view.width, view.height);
  const of = (value: string, whole: number) => (parseFloat(value) / 100) * whole;
  const { left, top, width, minHeight } = this.style;
  return new DOMRect(of(left, view.width), of(top, view.height), of(width, view.width), of(minHeight, view.height));
}

beforeEach(() => {
  observers = [];
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(layOut);
  vi.stubGlobal('ResizeObserver', class {
    constructor(private readonly callback: () => void) {
      observers.push(callback);
    }
    observe() {}
    disconnect() {
      observers = observers.filter((o) => o !== this.callback);
    }
  });
  vi.stubGlobal('devicePixelRatio', 1.5);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const item = (id: string, bbox: { x: number; y: number; width: number; height: number }) => ({
  id, sourceText: 's', translatedText: `t ${id}`, sourceLanguage: 'de', confidence: 1, bbox,
});

describe('the drawn region of the overlay', () => {
  it('follows each list of boxes in physical pixels, sends nothing twice, and is empty after a clear', async () => {
    const fake = installFakePlatform({ label: 'overlay' });
    render(<OverlayWindow />, { wrapper: StrictMode });
    await flush();
    const shapes = () => fake.callsOf('plugin:window|set_shape').map((args) => (args as { value: unknown }).value);
    expect(fake.callsOf('plugin:window|set_shape')).toEqual([{ label: 'overlay', value: [] }]);

    act(() => fake.emit('overlay:update-boxes', [
      item('a', { x: 0.25, y: 0.4, width: 0.5, height: 0.1 }),
      item('b', { x: 0.1, y: 0.1, width: 0.1, height: 0.01 }),
    ]));
    await flush();
    // 1280x720 CSS pixels at 1.5 is 1920x1080; a box below 4% keeps 4% of the height.
    expect(shapes().at(-1)).toEqual([
      { x: 480, y: 432, width: 960, height: 108 },
      { x: 192, y: 108, width: 192, height: 44 },
    ]);

    const sent = shapes().length;
    act(() => fake.emit('overlay:update-boxes', [
      item('a', { x: 0.25, y: 0.4, width: 0.5, height: 0.1 }),
      item('b', { x: 0.1, y: 0.1, width: 0.1, height: 0.01 }),
    ]));
    await flush();
    expect(shapes()).toHaveLength(sent);

    act(() => fake.emit('overlay:update-boxes', [item('c', { x: 0.6, y: 0.5, width: 0.2, height: 0.1 })]));
    await flush();
    expect(shapes().at(-1)).toEqual([{ x: 1152, y: 540, width: 384, height: 108 }]);

    // A placement makes the window bigger: the same box covers more pixels.
    view.width = 1920;
    act(() => observers.forEach((report) => report()));
    await flush();
    expect(shapes().at(-1)).toEqual([{ x: 1728, y: 540, width: 576, height: 108 }]);
    view.width = 1280;

    act(() => fake.emit('overlay:clear'));
    await flush();
    expect(shapes().at(-1)).toEqual([]);
  });

  it('grows a box outwards to whole pixels and leaves empty ones out', () => {
    const at = (x: number, y: number, width: number, height: number) => ({ getBoundingClientRect: () => new DOMRect(x, y, width, height) }) as Element;
    expect(drawnRects([at(10.2, 5.5, 100.1, 20), at(3, 3, 0, 10), at(0, 0, 0.2, 0.2)], 1)).toEqual([
      { x: 10, y: 5, width: 101, height: 21 },
      { x: 0, y: 0, width: 1, height: 1 },
    ]);
    expect(drawnRects([at(10, 10, 10, 10)], 1.25)).toEqual([{ x: 12, y: 12, width: 13, height: 13 }]);
  });
});
