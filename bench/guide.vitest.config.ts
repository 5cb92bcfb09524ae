import { defineConfig } from 'vitest/config';

// Guide load benchmark: npx vitest run --config bench/guide.vitest.config.ts
// GUIDE_BENCH=smoke runs the 30 MB / 100,000-programme variant, GUIDE_BENCH=large a 1 GB one.
export default defineConfig({
  test: {
    include: ['bench/guide*.bench.ts'],
    environment: 'node',
    testTimeout: 900000,
    hookTimeout: 300000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
