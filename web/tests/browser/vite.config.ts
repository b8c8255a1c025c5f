import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { deferredModules } from '../../deferredModules';

// Test-only build of the harness page; the output folder comes from the caller.
const here = fileURLToPath(new URL('.', import.meta.url));

// The tests answer this host's model list themselves; nothing leaves the machine.
export const SERVICE_BASE_URL = 'https://service.invalid/v1';

export default defineConfig({
  root: `${here}harness`,
  plugins: [react(), deferredModules()],
  base: '/',
  publicDir: false,
  logLevel: 'warn',
  define: {
    __SERVICE_BASE_URL__: JSON.stringify(SERVICE_BASE_URL),
    __KEEPALIVE_INTERVAL_MS__: JSON.stringify(120_000),
  },
  build: {
    target: 'chrome102',
    emptyOutDir: true,
    cssCodeSplit: false,
    // The whole page with LiveKit is one script, as in the product.
    chunkSizeWarningLimit: 2_000,
    modulePreload: { polyfill: false },
  },
});
