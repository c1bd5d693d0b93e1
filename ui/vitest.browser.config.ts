import { defineConfig } from 'vitest/config';

// The built interface (ui/dist) in Debian's Chromium against the stub
// bridge. Files run one after another, each in browser contexts of its own
// in the one Chromium the global setup starts for the run.
// The time limit is only a guard against a hang: on a loaded two-core
// machine a journey over two documents of 2,000 pages took over a minute.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    fileParallelism: false,
    globalSetup: ['tests/browser/global.ts'],
    // One worker runs every file and imports playwright-core, pdf-lib and the
    // helpers once, not once a file; what a file keeps is in its own module
    // and its own browser contexts.
    isolate: false,
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
