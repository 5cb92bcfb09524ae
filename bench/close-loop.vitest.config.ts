import { defineConfig } from 'vitest/config';

// Closes right after the guide shows, in the real shell (needs velmora-test-shell):
//   npx vitest run --config bench/close-loop.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/close-loop.bench.ts'],
    environment: 'node',
    testTimeout: 1800000,
    hookTimeout: 120000,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
    fileParallelism: false,
  },
});
