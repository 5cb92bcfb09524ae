// Test page of the real-shell harness: exposes every application module (tests, their
// support modules and the guide worker excluded) as window.__velmoraTest.modules['ui/<path>.ts'], and React's
// mount helpers so that a script can render a component into the page.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { act } from 'react';
import '../../../ui/styles/index.css';

const found = import.meta.glob(
  [
    '../../../ui/**/*.ts',
    '../../../ui/**/*.tsx',
    '!../../../ui/**/*.test.ts',
    '!../../../ui/**/*.test.tsx',
    '!../../../ui/main.tsx',
    '!../../../ui/**/test-support.ts',
    '!../../../ui/**/testing/**',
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
    __velmoraTest: {
      modules: Record<string, unknown>;
      startProbeWorker: () => Worker;
      react: { createElement: typeof createElement; createRoot: typeof createRoot; act: typeof act };
    };
  }
}

window.__velmoraTest = { modules, startProbeWorker, react: { createElement, createRoot, act } };
