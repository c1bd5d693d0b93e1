import { defineConfig } from 'vitest/config';

// Logic and components in jsdom; the browser layer has its own configuration.
export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    // Whole-window tests render a lot in jsdom; on a loaded machine they are slow, never wrong.
    testTimeout: 60_000,
  },
});
