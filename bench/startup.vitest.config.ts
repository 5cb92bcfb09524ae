import { defineConfig } from 'vitest/config';

// Start-up benchmarks: npx vitest run --config bench/startup.vitest.config.ts
// (bench/startup.bench.ts in Chromium, bench/startup-shell.bench.ts in the real shell under Xvfb).
export default defineConfig({
  test: {
    include: ['bench/startup*.bench.ts'],
    environment: 'node',
    testTimeout: 900000,
    hookTimeout: 300000,
    fileParallelism: false,
    reporters: ['verbose'],
    disableConsoleIntercept: true,
  },
});
