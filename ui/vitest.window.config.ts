import { defineConfig } from 'vitest/config';

// The real program's window, driven by WebKit's WebDriver (tests/window/):
// run by CTest (ui_window), which prepares the display, bus and keyring.
// One file at a time: each drives a program of its own on the one display.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/window/**/*.test.ts'],
    fileParallelism: false,
    // Room for a sanitizer build's start on a loaded machine; a test waits
    // on events, never on the clock.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
