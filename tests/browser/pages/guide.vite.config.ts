// Builds the guide test page (guide data and guide state on window, with real module workers).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  publicDir: false,
  logLevel: 'warn',
  worker: { format: 'es' },
  build: {
    emptyOutDir: true,
    rollupOptions: { input: { guide: path.join(here, 'guide.html') } },
  },
});
