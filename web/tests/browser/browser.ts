import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext } from 'playwright-core';

export const OUTPUT_DIR = fileURLToPath(new URL('../../test-output/browser/', import.meta.url));

export interface LaunchedBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

// Debian's own browser, never a downloaded one, with a fresh profile that nothing else shares;
// a scale factor above 1 draws as a scaled desktop does.
export async function launchBrowser({ deviceScaleFactor = 1 } = {}): Promise<LaunchedBrowser> {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), 'parlandrix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 980, height: 680 },
    deviceScaleFactor,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function screenshotPath(name: string): string {
  return join(OUTPUT_DIR, `${name}.png`);
}
