import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { deferredModules } from './deferredModules';

// The native half embeds exactly these three files; their names are fixed.
const SCRIPT_FILE = 'assets/index-CYPeFrAm.js';
const STYLE_FILE = 'assets/index-B2cvoWPp.css';

const serviceBaseUrl = process.env.SERVICE_BASE_URL ?? 'https://api.tessaline.dev/v1';
// The build tree's dist/ when CMake builds the page; dist/ beside web/ for a build by hand.
const outDir = process.env.PARLANDRIX_PAGE_OUT || '../dist';

// Only the end-to-end test build sets this, to see keepalives without waiting two minutes.
function keepaliveIntervalMs(): number {
  const text = process.env.PARLANDRIX_TEST_KEEPALIVE_MS;
  if (text === undefined || text === '') return 120_000;
  const value = Number(text);
  if (!Number.isInteger(value) || value <= 0) {
    throw new Error(`PARLANDRIX_TEST_KEEPALIVE_MS must be a positive whole number of milliseconds, not "${text}".`);
  }
  return value;
}

export default defineConfig({
  plugins: [react(), deferredModules()],
  base: '/',
  publicDir: false,
  define: {
    __SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
    __KEEPALIVE_INTERVAL_MS__: JSON.stringify(keepaliveIntervalMs()),
  },
  build: {
    outDir,
    emptyOutDir: true,
    // Qt WebEngine 6.4 runs Chromium 102.
    target: 'chrome102',
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: SCRIPT_FILE,
        chunkFileNames: SCRIPT_FILE,
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? STYLE_FILE : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    globals: false,
    // ctest runs the suite beside the app tests; on a loaded machine a mounted view's first render passes 5 s.
    testTimeout: 30_000,
  },
});
