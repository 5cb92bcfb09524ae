import { defineConfig } from 'vitest/config';

// Inflate benchmarks: npx vitest run --config bench/inflate.vitest.config.ts [bench/inflate-shell.bench.ts]
export default defineConfig({
  test: {
    include: ['bench/inflate*.bench.ts'],
    environment: 'node',
    testTimeout: 900000,
    hookTimeout: 300000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
