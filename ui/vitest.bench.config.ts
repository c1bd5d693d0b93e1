import { defineConfig } from 'vitest/config';

// Benchmarks of the interface's own logic (bench/), run by hand: `npm run bench`.
export default defineConfig({
  test: {
    environment: 'node',
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
