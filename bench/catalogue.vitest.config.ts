import { defineConfig } from 'vitest/config';

// Catalogue benchmarks: npx vitest run --config bench/catalogue.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/catalogue*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
