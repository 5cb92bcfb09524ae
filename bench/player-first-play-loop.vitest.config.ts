import { defineConfig } from 'vitest/config';

// Repeated first play of a fresh shell, catching a start that never finishes:
//   PLAYER_LOOP_RUNS=200 npx vitest run --config bench/player-first-play-loop.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/player-first-play-loop.bench.ts'],
    environment: 'node',
    testTimeout: 24 * 3_600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
