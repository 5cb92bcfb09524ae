import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

// The real-shell harness's test page; built into the build tree by CMake
// (--outDir), never into dist/.
export default defineConfig({
  root: resolve(import.meta.dirname),
  base: '/',
  publicDir: false,
  plugins: [tailwindcss()],
  build: { emptyOutDir: true, assetsDir: 'assets' },
  worker: { format: 'es' },
});
