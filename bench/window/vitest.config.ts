// The window benchmark (scripts/bench-window) runs on the interface's Vitest
// from ui/; this file imports nothing so that it needs no packages here.
export default {
  test: {
    environment: 'node',
    globals: true,
    dir: import.meta.dirname,
    include: ['*.bench.ts'],
    fileParallelism: false,
    testTimeout: 1_800_000,
    hookTimeout: 1_800_000,
  },
};
