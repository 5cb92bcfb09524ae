import { defineConfig } from 'vitest/config';

// HTTP service benchmarks inside the real shell (needs velmora-test-shell):
//   npx vitest run --config bench/http.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/http*.bench.ts'],
    environment: 'node',
    testTimeout: 600000,
    hookTimeout: 120000,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
    fileParallelism: false,
  },
});
