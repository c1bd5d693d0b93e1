import { defineConfig } from 'vitest/config';

// The built interface (ui/dist) in Debian's Chromium against the stub
// bridge. Files run one after another: each starts one browser of its own.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
