import { defineConfig } from 'vitest/config';

// Unit tests: every *.test.ts(x) under ui/ and tests/unit/. Files that need a DOM
// say so with a `// @vitest-environment happy-dom` (or jsdom) line.
export default defineConfig({
  test: {
    include: ['ui/**/*.test.{ts,tsx}', 'tests/unit/**/*.test.{ts,tsx}'],
    environment: 'node',
    testTimeout: 20000,
  },
});
