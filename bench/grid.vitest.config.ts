import { defineConfig } from 'vitest/config';

// Guide grid benchmarks: npx vitest run --config bench/grid.vitest.config.ts
// (bench/grid.bench.ts in Chromium, bench/grid-shell.bench.ts in the real shell under Xvfb).
export default defineConfig({
  test: {
    include: ['bench/grid*.bench.ts'],
    environment: 'node',
    testTimeout: 600000,
    hookTimeout: 300000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
