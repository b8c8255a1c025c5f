import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, screenshotPath, type LaunchedBrowser } from './browser';
import { alphaAt } from './pixels';
import { OVERLAY_BOXES } from './harness/scenarios';
import { parseItems } from '../../src/shared/replyParser';

const SIZE = { width: 1280, height: 720 };

let launched: LaunchedBrowser;
let page: Page;

beforeAll(async () => {
  launched = await launchBrowser();
  page = await launched.context.newPage();
  await page.setViewportSize(SIZE);
  await page.goto(`${inject('pageUrl')}?mode=app&label=overlay`);
  await page.waitForFunction(() => window.__fake?.listenerCount('overlay:update-boxes') === 1);
  const items = OVERLAY_BOXES.map((box) => ({ ...box, sourceText: 'source', sourceLanguage: 'de', confidence: 0.9 }));
  await page.evaluate((payload) => window.__fake.emit('overlay:update-boxes', payload), items);
  await page.waitForSelector('[data-testid="translation-box"]');
});

afterAll(async () => {
  await launched?.close();
});

interface DrawnBox {
  text: string;
  left: number;
  top: number;
  width: number;
  height: number;
  scrollWidth: number;
  clientWidth: number;
}

function drawnBoxes(): Promise<DrawnBox[]> {
  return page.$$eval('[data-testid="translation-box"]', (boxes) =>
    boxes.map((box) => {
      const rect = box.getBoundingClientRect();
      return {
        text: box.textContent ?? '',
        left: rect.left,
        top: rect.top,
        width: rect.width,
        height: rect.height,
        scrollWidth: box.scrollWidth,
        clientWidth: box.clientWidth,
      };
    }),
  );
}

describe('overlay window in a browser', () => {
  it('draws three boxes at their places over a see-through page', async () => {
    const png = await page.screenshot({ path: screenshotPath('overlay-three-boxes'), omitBackground: true });
    const boxes = await drawnBoxes();
    expect(boxes.map((box) => box.text)).toEqual([
      'Settings',
      'Save the document before closing the window',
      'Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichen',
    ]);
    expect(boxes.map(({ left, top, width }) => [left, top, width])).toEqual([
      [64, 57.59375, 256],
      [512, 324, 384],
      [896, 576, 153.59375],
    ]);

    const centres = boxes.map((box) => ({
      x: Math.round(box.left + box.width / 2),
      y: Math.round(box.top + box.height / 2),
    }));
    const outside = [
      { x: 0, y: 0 },
      { x: 1279, y: 0 },
      { x: 0, y: 719 },
      { x: 1279, y: 719 },
      { x: 640, y: 200 },
      { x: 300, y: 500 },
      { x: 1100, y: 100 },
    ];
    const alphas = await alphaAt(launched.context, png, [...outside, ...centres]);
    expect(alphas.slice(0, outside.length)).toEqual(outside.map(() => 0));
    for (const alpha of alphas.slice(outside.length)) expect(alpha).toBeGreaterThan(200);
  });

  it('grows a box downwards for its text, keeping its width and breaking long words', async () => {
    const [, wrapped, longWord] = await drawnBoxes();
    // min-height 4% of 720 for a box of height 0.01; its text needs more
    expect(wrapped.height).toBeGreaterThanOrEqual(28.8);
    expect(longWord.width).toBeCloseTo(153.6, 0);
    expect(longWord.height).toBeGreaterThan(0.05 * 720 * 2);
    expect(longWord.scrollWidth).toBeLessThanOrEqual(longWord.clientWidth);
  });

  it('lets the pointer through everywhere, boxes included', async () => {
    const [first] = await drawnBoxes();
    const hits = await page.evaluate(
      ({ x, y }) =>
        [document.elementFromPoint(x, y), document.elementFromPoint(10, 700)].map(
          (element) => element?.tagName ?? null,
        ),
      { x: first.left + first.width / 2, y: first.top + first.height / 2 },
    );
    expect(hits).toEqual(['BODY', 'BODY']);
  });

  it('draws the complete entries of a reply cut off at the token limit, a lone surrogate shown as U+FFFD', async () => {
    const entry = (text: string, x: number) =>
      `{"sourceText":"x","translatedText":"${text}","confidence":0.9,"bbox":{"x":${x},"y":0.3,"width":0.2,"height":0.06}}`;
    const reply = `\`\`\`json\n{"items":[${entry('Exit', 0.05)},${entry('Lift \\ud83d', 0.4)},{"sourceText":"Notau`;
    const items = parseItems(reply);
    await page.evaluate((payload) => window.__fake.emit('overlay:update-boxes', payload), items);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="translation-box"]').length === 2);
    await page.screenshot({ path: screenshotPath('overlay-cut-off-reply'), omitBackground: true });
    expect((await drawnBoxes()).map((box) => box.text)).toEqual(['Exit', 'Lift \uFFFD']);
  });
});
