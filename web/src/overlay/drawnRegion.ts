// Tells the native half which parts of the overlay its boxes cover, in physical pixels, whenever they may have moved:
// where the desktop cannot show see-through pixels (an X server without a compositing manager paints them black), the
// rest of the window is left out of it and the screen shows there.
import { useLayoutEffect, useRef } from 'react';
import { currentWindow, type PhysicalRect } from '../platform/platform';

const ROOT_SELECTOR = '[data-testid="translation-overlay"]';
const BOX_SELECTOR = '[data-testid="translation-box"]';

/** Each element's border box in device pixels, grown outwards to whole pixels; empty ones are left out. */
export function drawnRects(elements: Iterable<Element>, ratio: number): PhysicalRect[] {
  const rects: PhysicalRect[] = [];
  for (const element of elements) {
    const r = element.getBoundingClientRect();
    const [left, top] = [Math.floor(r.left * ratio), Math.floor(r.top * ratio)];
    const [right, bottom] = [Math.ceil(r.right * ratio), Math.ceil(r.bottom * ratio)];
    if (right > left && bottom > top) rects.push({ x: left, y: top, width: right - left, height: bottom - top });
  }
  return rects;
}

/**
 * Reports the drawn boxes after each new list (`boxes`) has been laid out, and again when a box or the window changes
 * size (a placement, text that wraps anew). The same region is not sent twice.
 */
export function useDrawnRegion(boxes: readonly unknown[]): void {
  const sent = useRef<string | null>(null);

  useLayoutEffect(() => {
    const overlay = currentWindow();
    const report = () => {
      const rects = drawnRects(document.querySelectorAll(BOX_SELECTOR), window.devicePixelRatio || 1);
      const key = JSON.stringify(rects);
      if (key === sent.current) return;
      sent.current = key;
      // Refused or failed: the next change sends again.
      void overlay.setShape(rects).catch(() => {
        if (sent.current === key) sent.current = null;
      });
    };
    report();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(report);
    // The root fills the window; the boxes are placed in percent of it.
    const root = document.querySelector(ROOT_SELECTOR);
    if (root) observer.observe(root);
    document.querySelectorAll(BOX_SELECTOR).forEach((box) => observer.observe(box));
    return () => observer.disconnect();
  }, [boxes]);
}
