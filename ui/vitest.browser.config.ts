import { defineConfig } from 'vitest/config';

// The built interface (ui/dist) in Debian's Chromium against the stub
// bridge. Files run one after another: each starts one browser of its own.
// The time limit is only a guard against a hang: on a loaded two-core
// machine a journey over two documents of 2,000 pages took over a minute.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
