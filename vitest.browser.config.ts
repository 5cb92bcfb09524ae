import { defineConfig } from 'vitest/config';

// Browser tests: Node-side test files that drive Debian's Chromium through
// playwright-core against the built dist/ served with the development proxy.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120000,
    hookTimeout: 120000,
    fileParallelism: false,
  },
});
