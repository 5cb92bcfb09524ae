import { defineConfig } from 'vitest/config';

// Discontinuity crossing, real shell beside Chromium (needs velmora-test-shell and ffmpeg):
//   npx vitest run --config bench/splice.vitest.config.ts
// SPLICE_KINDS=resolution,all limits the kinds (default: the ad break's four, then the six
// splice kinds; ad-clean, the same window without a splice, always runs first); SPLICE_LEVER
// runs one of the ways tried by hand (changetype, recover, recover-end:
// see the benchmark); SPLICE_HLS='{"nudgeMaxRetry":1}' lays hls.js
// settings over the player's, SPLICE_TIMINGS the same for its recovery waits; SPLICE_URL plays
// another fixture path instead (/stream/main/master.m3u8, /stream/langs/master.m3u8: their
// loops splice on the timestamps), SPLICE_WIDTH sizes the video element (default 640),
// SPLICE_UNTIL plays to another position (seconds, default 14.5: two splices), SPLICE_SOUND=1
// plays with sound, SPLICE_BARE=1 plays with a bare hls.js (the library's own settings and
// loader) instead of the player's engine, SPLICE_WARM=1 warms the media pipeline first, as the
// application does once the guide shows, SPLICE_DELAY_MS holds back the first segment after
// the first splice (4600 brings it as the picture reaches the splice, as at a live edge),
// SPLICE_DURING runs page-side statements once playing (`hls`, `video` and `player` in scope:
// a recovery tried by hand), SPLICE_TRACE=1 prints what each append left in the source buffers.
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
