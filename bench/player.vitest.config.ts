import { defineConfig } from 'vitest/config';

// Stream player benchmark (needs velmora-test-shell and ffmpeg):
//   npx vitest run --config bench/player.vitest.config.ts
// PLAYER_BENCH_MINUTES sets the length of the memory run (default 10).
export default defineConfig({
  test: {
    include: ['bench/player.bench.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
