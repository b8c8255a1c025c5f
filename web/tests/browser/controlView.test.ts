import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, screenshotPath, type LaunchedBrowser } from './browser';

const PHASES = ['idle', 'prompting', 'connecting', 'publishing', 'active', 'warming', 'stopping', 'error'];

let launched: LaunchedBrowser;
let scaled: LaunchedBrowser;

beforeAll(async () => {
  [launched, scaled] = await Promise.all([launchBrowser(), launchBrowser({ deviceScaleFactor: 1.25 })]);
});

afterAll(async () => {
  await Promise.all([launched?.close(), scaled?.close()]);
});

async function openScenario(
  scenario: string,
  size = { width: 980, height: 680 },
  browser = launched,
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize(size);
  await page.goto(`${inject('pageUrl')}?scenario=${scenario}`);
  await page.waitForSelector('main');
  return page;
}

async function disabledButtons(page: Page): Promise<Record<string, boolean>> {
  return page.evaluate(() => {
    const named: Record<string, string> = {
      '.primary-action': 'Start',
      '.action-row .tool-button:not(.tool-button--danger)': 'Toggle',
      '.action-row .tool-button--danger': 'Stop',
      '.key-row .icon-button:not(.icon-button--danger)': 'Save',
      '.key-row .icon-button--danger': 'Clear',
    };
    return Object.fromEntries(
      Object.entries(named).map(([selector, name]) => [
        name,
        (document.querySelector(selector) as HTMLButtonElement).disabled,
      ]),
    );
  });
}

function style(page: Page, selector: string, property: string): Promise<string> {
  return page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name), property);
}

interface Layout {
  documentScrolls: boolean;
  shellScrolls: boolean;
  scrollingPanels: string[];
  /** Bottom of each grid column's lowest panel: equal when no column stands empty under the other. */
  columnBottoms: number[];
  /** Controls that lie outside the window, or outside their panel once the panel has scrolled to them. */
  unreachable: string[];
  placeholderFits: boolean;
}

// What the window shows at its size: who scrolls, and whether every control can be seen.
function layoutOf(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const scrolls = (element: Element) => element.scrollHeight > element.clientHeight + 1;
    const shell = document.querySelector('.control-shell')!;
    const panels = [...document.querySelectorAll<HTMLElement>('.workspace-grid > .panel')];
    const bottoms = new Map<number, number>();
    for (const panel of panels) {
      const box = panel.getBoundingClientRect();
      bottoms.set(Math.round(box.left), Math.max(bottoms.get(Math.round(box.left)) ?? 0, Math.round(box.bottom)));
    }
    const inside = (inner: DOMRect, outer: { left: number; top: number; right: number; bottom: number }) =>
      inner.left >= outer.left - 0.5 &&
      inner.top >= outer.top - 0.5 &&
      inner.right <= outer.right + 0.5 &&
      inner.bottom <= outer.bottom + 0.5;
    const window = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const unreachable: string[] = [];
    for (const control of document.querySelectorAll<HTMLElement>('.control-shell button, .control-shell input, .control-shell select')) {
      const panel = control.closest<HTMLElement>('.panel');
      let frame = window;
      if (panel && scrolls(panel)) {
        control.scrollIntoView({ block: 'nearest' });
        const box = panel.getBoundingClientRect();
        frame = {
          left: box.left,
          top: box.top + panel.clientTop,
          right: box.right,
          bottom: box.top + panel.clientTop + panel.clientHeight,
        };
      }
      if (!inside(control.getBoundingClientRect(), frame) || !inside(control.getBoundingClientRect(), window)) {
        unreachable.push(control.getAttribute('aria-label') ?? (control.textContent || control.tagName));
      }
    }
    const field = document.querySelector<HTMLInputElement>('.key-row input')!;
    const css = getComputedStyle(field);
    const measure = document.createElement('canvas').getContext('2d')!;
    measure.font = `${css.fontWeight} ${css.fontSize} ${css.fontFamily}`;
    const room = field.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight);
    return {
      documentScrolls: scrolls(document.scrollingElement!),
      shellScrolls: scrolls(shell),
      scrollingPanels: panels.filter(scrolls).map((panel) => panel.className),
      columnBottoms: [...bottoms.values()],
      unreachable,
      placeholderFits: measure.measureText(field.placeholder).width <= room,
    };
  });
}

describe('control window in a browser', () => {
  it('shows only the pulsing cyan radio icon on the boot screen', async () => {
    const page = await openScenario('boot');
    const shape = await page.evaluate(() => ({
      bodyElements: document.querySelectorAll('body *:not(script)').length,
      text: document.body.innerText.trim(),
      icon: document.querySelector('main.boot > svg.boot__icon.lucide-radio') !== null,
    }));
    // main, svg and the icon's own shapes; nothing else is drawn
    expect(shape.text).toBe('');
    expect(shape.icon).toBe(true);
    expect(await style(page, '.boot__icon', 'color')).toBe('rgb(73, 215, 232)');
    expect(await style(page, '.boot__icon', 'animation-name')).toBe('pulse');
    expect(await style(page, '.boot__icon', 'width')).toBe('42px');
    await page.screenshot({ path: screenshotPath('boot') });
    await page.close();
  });

  it('disables Start, Toggle and clear without a key and shows the amber key icon', async () => {
    const page = await openScenario('no-key');
    expect(await disabledButtons(page)).toEqual({
      Start: true,
      Toggle: true,
      Stop: true,
      Save: true,
      Clear: true,
    });
    expect(await style(page, '.primary-action', 'opacity')).toBe('0.48');
    expect(await style(page, '.primary-action', 'cursor')).toBe('not-allowed');
    // the plain button's colours, not a dimmed cyan, and a title that says why
    expect(await style(page, '.primary-action', 'background-color')).toBe('rgb(26, 36, 39)');
    expect(await style(page, '.primary-action', 'color')).toBe('rgb(145, 162, 156)');
    expect(await page.getAttribute('.primary-action', 'title')).toBe('Save your Tessaline API key first');
    expect(await style(page, '.warn-icon', 'color')).toBe('rgb(242, 201, 107)');
    expect(await page.getAttribute('input[type="password"]', 'placeholder')).toBe('tsn_...');
    await page.screenshot({ path: screenshotPath('control-no-key') });

    await page.click('.primary-action', { force: true });
    expect(await page.evaluate(() => window.__viewCalls)).toEqual([]);
    await page.close();
  });

  it('enables saving once the key field holds more than blanks', async () => {
    const page = await openScenario('typed-key');
    expect((await disabledButtons(page)).Save).toBe(false);
    await page.click('.key-row .icon-button:not(.icon-button--danger)');
    expect(await page.evaluate(() => window.__viewCalls)).toEqual([['saveKey']]);
    await page.close();
  });

  it('shows a saved key, the chosen chip and the strict ready marks', async () => {
    const page = await openScenario('with-key');
    expect(await disabledButtons(page)).toEqual({
      Start: false,
      Toggle: false,
      Stop: true,
      Save: true,
      Clear: false,
    });
    expect(await style(page, '.ok-icon', 'color')).toBe('rgb(112, 225, 157)');
    expect(await page.getAttribute('input[type="password"]', 'placeholder')).toBe('Saved in the login keyring');
    expect(await style(page, '.primary-action', 'background-color')).toBe('rgb(73, 215, 232)');
    expect(await page.getAttribute('.primary-action', 'title')).toBeNull();
    expect(await page.textContent('.panel__signal span')).toBe('google/gemma-4-31B-it');
    const chips = await page.$$eval('.model-chip', (elements) =>
      elements.map((chip) => ({
        selected: chip.classList.contains('model-chip--selected'),
        ready: chip.querySelector('.dot')!.classList.contains('dot--ready'),
        dot: getComputedStyle(chip.querySelector('.dot')!).backgroundColor,
      })),
    );
    expect(chips.map((chip) => chip.selected)).toEqual([false, false, false, false, true]);
    expect(chips.map((chip) => chip.ready)).toEqual([true, false, false, false, true]);
    expect(chips[0].dot).toBe('rgb(112, 225, 157)');
    expect(chips[1].dot).toBe('rgb(89, 102, 106)');
    expect(await page.textContent('.metric:nth-child(3) strong')).toBe('600 ms');

    await page.focus('.field input[type="text"]');
    expect(await style(page, '.field input[type="text"]', 'border-color')).toBe('rgb(73, 215, 232)');
    expect(await style(page, '.field input[type="text"]', 'box-shadow')).toContain('rgba(73, 215, 232, 0.13)');
    await page.screenshot({ path: screenshotPath('control-with-key') });

    await page.click('.primary-action');
    await page.click('.model-chip--selected');
    await page.click('.model-chip >> nth=0');
    expect(await page.evaluate(() => window.__viewCalls)).toEqual([
      ['startCapture'],
      ['setSetting', 'modelPreference', ''],
      ['setSetting', 'modelPreference', 'Qwen/Qwen3.6-27B-FP8'],
    ]);
    await page.close();
  });

  it('colours the status pill by phase and picks its icon', async () => {
    const seen: Record<string, unknown> = {};
    for (const phase of PHASES) {
      const page = await openScenario(`phase-${phase}`);
      seen[phase] = await page.$eval('.status-pill', (pill) => ({
        className: pill.className,
        color: getComputedStyle(pill).color,
        border: getComputedStyle(pill).borderTopColor,
        icon: ['lucide-radio', 'lucide-zap', 'lucide-triangle-alert'].filter((name) =>
          pill.querySelector('svg')!.classList.contains(name),
        ),
      }));
      await page.locator('.topbar').screenshot({ path: screenshotPath(`pill-${phase}`) });
      await page.close();
    }
    const plain = { color: 'rgb(238, 244, 241)', border: 'rgb(38, 54, 58)', icon: ['lucide-radio'] };
    expect(seen).toEqual({
      idle: { className: 'status-pill status-pill--idle', ...plain },
      prompting: { className: 'status-pill status-pill--prompting', ...plain },
      connecting: { className: 'status-pill status-pill--connecting', ...plain },
      publishing: { className: 'status-pill status-pill--publishing', ...plain },
      active: {
        className: 'status-pill status-pill--active',
        color: 'rgb(112, 225, 157)',
        border: 'rgba(112, 225, 157, 0.62)',
        icon: ['lucide-zap'],
      },
      warming: { className: 'status-pill status-pill--warming', ...plain },
      stopping: { className: 'status-pill status-pill--stopping', ...plain },
      error: {
        className: 'status-pill status-pill--error',
        color: 'rgb(255, 114, 92)',
        border: 'rgba(255, 114, 92, 0.7)',
        icon: ['lucide-triangle-alert'],
      },
    });
  });

  it.each<[string, Record<string, boolean>]>([
    ['phase-prompting', { Start: true, Toggle: false, Stop: false }],
    ['phase-publishing', { Start: true, Toggle: false, Stop: false }],
    ['phase-active', { Start: true, Toggle: false, Stop: false }],
    ['phase-stopping', { Start: false, Toggle: false, Stop: false }],
    ['phase-error', { Start: false, Toggle: false, Stop: false }],
  ])('applies the enabling rules in %s', async (scenario, expected) => {
    const page = await openScenario(scenario);
    const disabled = await disabledButtons(page);
    expect({ Start: disabled.Start, Toggle: disabled.Toggle, Stop: disabled.Stop }).toEqual(expected);
    await page.close();
  });

  it('labels the toggle Hide and the overlay Visible while the overlay is shown', async () => {
    const page = await openScenario('phase-active');
    expect(await page.textContent('.action-row .tool-button:not(.tool-button--danger)')).toBe('Hide');
    expect(await page.$$eval('.metric strong', (values) => values.map((value) => value.textContent))).toEqual([
      'Visible',
      '3',
      '1000 ms',
    ]);
    expect(await page.textContent('.panel__signal span')).toBe('Hcompany/Holo3-35B-A3B');
    await page.screenshot({ path: screenshotPath('control-active') });
    await page.close();
  });

  it('cuts a long status text on one line with an ellipsis', async () => {
    const page = await openScenario('long-status');
    const pill = await page.$eval('.status-pill', (element) => {
      const span = element.querySelector('span')!;
      return {
        width: element.getBoundingClientRect().width,
        height: element.getBoundingClientRect().height,
        overflowing: span.scrollWidth > span.clientWidth,
        ellipsis: getComputedStyle(span).textOverflow,
        wraps: getComputedStyle(span).whiteSpace,
      };
    });
    expect(pill.width).toBeLessThanOrEqual(390);
    expect(pill.height).toBeLessThanOrEqual(42);
    expect(pill).toMatchObject({ overflowing: true, ellipsis: 'ellipsis', wraps: 'nowrap' });
    expect(await page.getAttribute('.status-pill span', 'title')).toMatch(/^Tessaline request failed .* try again later$/);
    await page.locator('.topbar').screenshot({ path: screenshotPath('pill-long-status') });
    await page.close();
  });

  it('stacks the view in one column at 760 px and below', async () => {
    const page = await openScenario('with-key', { width: 700, height: 900 });
    const layout = await page.evaluate(() => {
      const css = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        topbar: css('.topbar').display,
        grid: css('.workspace-grid').display,
        metrics: css('.metric-row').gridTemplateColumns.split(' ').length,
        actions: css('.action-row').flexDirection,
        panelGap: css('.panel').marginTop,
        pillGap: css('.status-pill').marginTop,
        shellScrolls: css('.control-shell').overflowY,
      };
    });
    expect(layout).toEqual({
      topbar: 'block',
      grid: 'block',
      metrics: 1,
      actions: 'column',
      panelGap: '12px',
      pillGap: '12px',
      shellScrolls: 'auto',
    });
    await page.screenshot({ path: screenshotPath('control-narrow') });
    await page.close();
  });

  // 980 x 680 is the window's default content size; 784 x 544 CSS pixels at 1.25 is that window on a
  // 1.25-scaled desktop; 820 x 560 is the smallest window.
  it.each<[string, string, { width: number; height: number }, boolean, string[]]>([
    ['no-key', 'default', { width: 980, height: 680 }, false, []],
    ['with-key', 'default', { width: 980, height: 680 }, false, []],
    ['no-model', 'default', { width: 980, height: 680 }, false, []],
    ['no-key', 'scaled', { width: 784, height: 544 }, true, ['panel panel--tuning']],
    ['with-key', 'scaled', { width: 784, height: 544 }, true, ['panel panel--tuning']],
    ['with-key', 'smallest', { width: 820, height: 560 }, false, ['panel panel--tuning']],
  ])('shows every control of %s in the %s window without scrolling the window', async (scenario, name, size, isScaled, scrolling) => {
    const page = await openScenario(scenario, size, isScaled ? scaled : launched);
    expect(await page.evaluate(() => devicePixelRatio)).toBe(isScaled ? 1.25 : 1);
    await page.screenshot({ path: screenshotPath(`control-fit-${scenario}-${name}`) });
    const layout = await layoutOf(page);
    expect(layout).toMatchObject({
      documentScrolls: false,
      shellScrolls: false,
      scrollingPanels: scrolling,
      unreachable: [],
      placeholderFits: true,
    });
    expect(Math.abs(layout.columnBottoms[0] - layout.columnBottoms[1])).toBeLessThanOrEqual(1);
    if (scrolling.length) await page.screenshot({ path: screenshotPath(`control-fit-${scenario}-${name}-scrolled`) });
    await page.click('.model-chip >> nth=4');
    expect(await page.evaluate(() => window.__viewCalls)).toEqual([
      ['setSetting', 'modelPreference', scenario === 'with-key' ? '' : 'google/gemma-4-31B-it'],
    ]);
    await page.close();
  });
});
