import { defineConfig } from 'vitest/config';

// Catalogue benchmarks: npx vitest run --config bench/catalogue.vitest.config.ts
// (bench/catalogue.bench.ts in Node, bench/catalogue-shell.bench.ts in the real shell under Xvfb).
export default defineConfig({
  test: {
    include: ['bench/catalogue*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
