import { defineConfig } from 'vitest/config';

// Player screen benchmarks in Chromium: npx vitest run --config bench/player-screen.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/player-screen*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    hookTimeout: 300000,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
