// Test page of the real-shell harness: exposes every page-side shell module as
// window.__velmoraTest.modules['ui/shell/<path>.ts'].
const found = import.meta.glob(['../../../ui/shell/**/*.ts', '!../../../ui/shell/**/*.test.ts'], { eager: true });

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
