import { defineConfig } from 'vitest/config';

// Benchmarks of the built interface in Chromium: run by hand, never by CTest.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
