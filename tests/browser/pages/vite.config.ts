// Builds the browser-test pages: small pages that put application modules on window.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  publicDir: false,
  logLevel: 'warn',
  build: {
    emptyOutDir: true,
    chunkSizeWarningLimit: 4000,
    rollupOptions: {
      input: { catalogue: path.join(here, 'catalogue.html'), stream: path.join(here, 'stream.html') },
    },
  },
});
