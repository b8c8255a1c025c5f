import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { OverlayBoxes, type OverlayBoxItem } from './OverlayBoxes';

afterEach(cleanup);

function item(id: string, bbox: OverlayBoxItem['bbox'], translatedText = `text ${id}`) {
  return { id, translatedText, bbox, sourceText: `source ${id}`, sourceLanguage: 'ja', confidence: 0.9 };
}

function drawnBoxes(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('[data-testid="translation-box"]')];
}

describe('overlay boxes', () => {
  it('draws one box per item in list order with only the translation as text', () => {
    const items = [
      item('a', { x: 0.1, y: 0.1, width: 0.2, height: 0.05 }),
      item('b', { x: 0.4, y: 0.5, width: 0.3, height: 0.1 }),
      item('c', { x: 0.7, y: 0.8, width: 0.2, height: 0.1 }),
    ];
    const { container } = render(<OverlayBoxes boxes={items} />);
    const root = container.querySelector('main.overlay-root')!;
    expect(root.getAttribute('aria-hidden')).toBe('true');
    expect(root.getAttribute('data-testid')).toBe('translation-overlay');
    const boxes = drawnBoxes(container);
    expect(boxes.map((box) => box.className)).toEqual(Array(3).fill('translation-box'));
    expect(boxes.map((box) => box.innerHTML)).toEqual([
      '<span>text a</span>',
      '<span>text b</span>',
      '<span>text c</span>',
    ]);
    expect(root.textContent).not.toMatch(/source|ja|0\.9/);
  });

  it.each<[OverlayBoxItem['bbox'], [string, string, string, string]]>([
    [{ x: 0.5, y: 0.25, width: 0.3, height: 0.01 }, ['50%', '25%', '30%', '4%']],
    [{ x: 0.5, y: 0.25, width: 0.3, height: 0.2 }, ['50%', '25%', '30%', '20%']],
    [{ x: 0.07, y: 0.57, width: 0.123456, height: 0.04 }, ['7%', '57%', '12.3456%', '4%']],
    [{ x: 0, y: 0.000001, width: 1, height: 1 }, ['0%', '0.0001%', '100%', '100%']],
  ])('places a box with bbox %o at left, top, width, min-height %o', (bbox, expected) => {
    const { container } = render(<OverlayBoxes boxes={[item('only', bbox)]} />);
    const style = drawnBoxes(container)[0].style;
    expect([style.left, style.top, style.width, style.minHeight]).toEqual(expected);
  });

  it('keeps the element of an item whose id stays and drops the others', () => {
    const first = [item('keep', { x: 0.1, y: 0.1, width: 0.2, height: 0.1 }), item('gone', { x: 0.5, y: 0.5, width: 0.2, height: 0.1 })];
    const { container, rerender } = render(<OverlayBoxes boxes={first} />);
    const kept = drawnBoxes(container)[0];
    rerender(<OverlayBoxes boxes={[item('keep', { x: 0.2, y: 0.1, width: 0.2, height: 0.1 }, 'moved')]} />);
    const now = drawnBoxes(container);
    expect(now).toHaveLength(1);
    expect(now[0]).toBe(kept);
    expect(now[0].style.left).toBe('20%');
    expect(now[0].textContent).toBe('moved');
    rerender(<OverlayBoxes boxes={[]} />);
    expect(drawnBoxes(container)).toHaveLength(0);
  });
});
