import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Test-only build of the harness page; the output folder comes from the caller.
const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: `${here}harness`,
  plugins: [react()],
  base: '/',
  publicDir: false,
  logLevel: 'warn',
  define: {
    __SERVICE_BASE_URL__: JSON.stringify('https://service.invalid/v1'),
  },
  build: {
    target: 'chrome102',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
  },
});
