// Test page of the real-shell harness: exposes every page-side shell module as
// window.__velmoraTest.modules['ui/shell/<path>.ts'].
const found = import.meta.glob(['../../../ui/shell/**/*.ts', '!../../../ui/shell/**/*.test.ts'], { eager: true });

const modules: Record<string, unknown> = {};
for (const [path, mod] of Object.entries(found)) modules[path.replace(/^(\.\.\/)+/, '')] = mod;

declare global {
  interface Window {
    __velmoraTest: { modules: Record<string, unknown> };
  }
}

window.__velmoraTest = { modules };
