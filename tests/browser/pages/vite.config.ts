// Builds the browser-test pages: small pages that put application modules on window.
// Every *.html file in this folder is a page of its own; VELMORA_TEST_PAGES (names
// without .html, comma-separated) narrows the build to the pages a test needs.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const wanted = process.env.VELMORA_TEST_PAGES?.split(',').filter(Boolean);
const pages = Object.fromEntries(
  readdirSync(here)
    .filter((f) => f.endsWith('.html') && (!wanted || wanted.includes(f.replace(/\.html$/, ''))))
    .map((f) => [f.replace(/\.html$/, ''), path.join(here, f)]),
);

export default defineConfig({
  root: here,
  publicDir: false,
  logLevel: 'warn',
  plugins: [tailwindcss()],
  worker: { format: 'es' },
  build: {
    emptyOutDir: true,
    chunkSizeWarningLimit: 4000,
    rollupOptions: { input: pages },
  },
});
