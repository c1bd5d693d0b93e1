import { defineConfig } from 'vitest/config';

// Logic and components in jsdom; the browser layer has its own configuration.
export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    // Tests judge behaviour, never speed: on a loaded machine the first
    // render of a file can take longer than the default five seconds.
    testTimeout: 60_000,
  },
});
