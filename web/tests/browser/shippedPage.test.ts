import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build, preview, type PreviewServer } from 'vite';
import { launchBrowser, screenshotPath, type LaunchedBrowser } from './browser';

// The product's own build settings, written to a folder of this test's instead of dist/.
const productConfig = fileURLToPath(new URL('../../vite.config.ts', import.meta.url));

let outDir: string;
let server: PreviewServer;
let launched: LaunchedBrowser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'parlandrix-shipped-'));
  await build({ configFile: productConfig, logLevel: 'error', build: { outDir, emptyOutDir: true } });
  server = await preview({
    configFile: productConfig,
    logLevel: 'error',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, open: false },
  });
  launched = await launchBrowser();
});

afterAll(async () => {
  await launched?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

describe('the shipped page', () => {
  it('is exactly the three embedded files and boots in the browser, saying it has no bridge', async () => {
    expect((await readdir(outDir, { recursive: true })).sort()).toEqual([
      'assets',
      'assets/index-B2cvoWPp.css',
      'assets/index-CYPeFrAm.js',
      'index.html',
    ]);
    const address = server.httpServer.address();
    if (address === null || typeof address === 'string') throw new Error('preview server has no port');
    const page = await launched.context.newPage();
    const requested: string[] = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(`http://127.0.0.1:${address.port}/index.html`);
    await page.waitForSelector('.boot__failure');
    expect(await page.textContent('.boot__failure')).toBe('The native bridge is not available.');
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe(
      'rgb(11, 15, 16)',
    );
    expect(requested.filter((path) => path.startsWith('/assets/')).sort()).toEqual([
      '/assets/index-B2cvoWPp.css',
      '/assets/index-CYPeFrAm.js',
    ]);
    await page.screenshot({ path: screenshotPath('shipped-page-without-bridge') });
    await page.close();
  });
});
