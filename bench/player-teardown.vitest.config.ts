import { defineConfig } from 'vitest/config';

// Player close loop in the real shell (needs velmora-test-shell and ffmpeg):
//   npx vitest run --config bench/player-teardown.vitest.config.ts
// TEARDOWN_ROUNDS sets the rounds per case (default 200), TEARDOWN_CASE picks cases by the start of their names.
export default defineConfig({
  test: {
    include: ['bench/player-teardown-shell.bench.ts'],
    environment: 'node',
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
