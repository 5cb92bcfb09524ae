import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { devProxyPlugin } from './tools/dev-proxy';

const outDir = resolve(import.meta.dirname, 'dist');

// Source modules whose chunks the shell's asset table lists by role.
const chunkRoles: Record<string, string> = {
  'ui/platform/shell/updater/dist-js.ts': 'updater',
  'ui/platform/shell/http/dist-js.ts': 'http',
  'ui/platform/shell/process/dist-js.ts': 'process',
};

// Writes dist/.vite/velmora-roles.json: which output file holds the main
// module, the worker and each lazily loaded shell client. The asset tool reads
// it to list the script hashes; files under dist/.vite are not embedded.
function chunkRolesPlugin(): Plugin {
  const roles: Record<string, string> = {};
  // The folder this build writes (a test build may write elsewhere than dist/).
  let buildDir = outDir;
  return {
    name: 'velmora-chunk-roles',
    apply: 'build',
    configResolved(config) {
      buildDir = resolve(config.root, config.build.outDir);
    },
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') {
          const id = item.facadeModuleId?.replaceAll('\\', '/') ?? '';
          if (item.isEntry && (id.endsWith('/ui/index.html') || id.endsWith('/ui/main.tsx')))
            roles.main = item.fileName;
          for (const [suffix, role] of Object.entries(chunkRoles))
            if (id.endsWith('/' + suffix)) roles[role] = item.fileName;
        }
        if (/(^|\/)xmltvWorker-[\w-]{8}\.js$/.test(item.fileName)) roles.worker = item.fileName;
      }
      // The asset table lists exactly these scripts; a shared chunk of the lazily
      // loaded clients means a module they share is not imported by the main module.
      const known = new Set(Object.values(roles));
      for (const item of Object.values(bundle))
        if (item.fileName.endsWith('.js') && !known.has(item.fileName))
          this.warn(`unexpected script chunk ${item.fileName}: import its modules from the main module`);
    },
    writeBundle() {
      mkdirSync(join(buildDir, '.vite'), { recursive: true });
      writeFileSync(join(buildDir, '.vite', 'velmora-roles.json'), JSON.stringify(roles, null, 2) + '\n');
    },
  };
}

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  base: '/',
  plugins: [tailwindcss(), devProxyPlugin(), chunkRolesPlugin()],
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  worker: {
    format: 'es',
    rollupOptions: { output: { entryFileNames: 'assets/[name]-[hash].js', chunkFileNames: 'assets/[name]-[hash].js' } },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
});
