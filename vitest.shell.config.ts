import { defineConfig } from 'vitest/config';

// Real-shell tests: Node-side test files that run page scripts inside the real
// program (velmora-test-shell) under Xvfb through tests/shell/harness.ts.
export default defineConfig({
  test: {
    include: ['tests/shell/**/*.test.ts'],
    environment: 'node',
    testTimeout: 180000,
    hookTimeout: 180000,
    fileParallelism: false,
  },
});
