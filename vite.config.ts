import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { devProxyPlugin } from './tools/dev-proxy';

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  plugins: [tailwindcss(), devProxyPlugin()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  worker: { format: 'es' },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
});
