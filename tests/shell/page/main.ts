// Test page of the real-shell harness: exposes every page-side shell module, and the
// guide data and guide state modules, as window.__velmoraTest.modules['ui/<path>.ts'].
const found = import.meta.glob(
  [
    '../../../ui/shell/**/*.ts',
    '../../../ui/guide-data/**/*.ts',
    '../../../ui/guide-state/**/*.ts',
    '!../../../ui/**/*.test.ts',
    '!../../../ui/guide-data/worker/**',
  ],
  { eager: true },
);

const modules: Record<string, unknown> = {};
for (const [path, mod] of Object.entries(found)) modules[path.replace(/^(\.\.\/)+/, '')] = mod;

// A module worker served from the asset scheme, for platform checks.
function startProbeWorker(): Worker {
  return new Worker(new URL('./probe-worker.ts', import.meta.url), { type: 'module' });
}

declare global {
  interface Window {
    __velmoraTest: { modules: Record<string, unknown>; startProbeWorker: () => Worker };
  }
}

window.__velmoraTest = { modules, startProbeWorker };
