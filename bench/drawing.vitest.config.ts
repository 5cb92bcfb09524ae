import { defineConfig } from 'vitest/config';

// Web view drawing benchmarks in the real shell under Xvfb (needs velmora-test-shell and ffmpeg):
//   npx vitest run --config bench/drawing.vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/drawing*.bench.ts'],
    environment: 'node',
    testTimeout: 900000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
