import { defineConfig } from 'vitest/config';

// Logic and components in jsdom; the browser layer has its own configuration.
// The time limit is only a guard against a hang: a loaded machine (the whole
// suite in parallel) makes a file's first render take seconds.
export default defineConfig({
  test: {
    environment: 'jsdom',
    testTimeout: 60_000,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
  },
});
