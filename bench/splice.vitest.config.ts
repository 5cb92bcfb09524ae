import { defineConfig } from 'vitest/config';

// Discontinuity crossing, real shell beside Chromium (needs velmora-test-shell and ffmpeg):
//   npx vitest run --config bench/splice.vitest.config.ts
// SPLICE_KINDS=resolution,all limits the kinds; SPLICE_HLS='{"nudgeMaxRetry":1}' lays hls.js
// settings over the player's, SPLICE_TIMINGS the same for its recovery waits; SPLICE_URL plays
// another fixture path instead (/stream/main/master.m3u8, /stream/langs/master.m3u8: their
// loops splice on the timestamps), SPLICE_WIDTH sizes the video element (default 640).
export default defineConfig({
  test: {
    include: ['bench/splice-shell.bench.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
