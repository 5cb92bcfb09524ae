import { defineConfig } from 'vitest/config';

// Command-bridge benchmarks in the real shell (needs velmora-test-shell):
//   npx vitest run --config bench/bridge.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/bridge*.bench.ts'],
    environment: 'node',
    testTimeout: 600000,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
