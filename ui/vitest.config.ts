import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Logic and components in jsdom; the browser layer has its own configuration.
// The time limit is only a guard against a hang: a loaded machine (the whole
// suite in parallel) makes a file's first render take seconds.
//
// A fresh module graph and jsdom for every file cost most of this suite's CPU,
// so files share one worker and one module graph per environment unless they
// replace modules or globals for their own imports: a vi.mock only reaches
// importers loaded after it, so such a file needs a graph of its own, and what
// it stubs must not reach the next file. Files that share clean up what they
// change (localStorage, timers, spies, window.veskar, prototypes) in afterEach.
const src = fileURLToPath(new URL('src/', import.meta.url));
const NEEDS_OWN_GRAPH = /\bvi\.(mock|doMock|unmock|doUnmock|stubGlobal|resetModules)\(/;
const groups = { isolated: [] as string[], node: [] as string[], jsdom: [] as string[] };
for (const file of readdirSync(src, { recursive: true, encoding: 'utf8' })) {
  if (!/\.test\.tsx?$/.test(file)) continue;
  const text = readFileSync(src + file, 'utf8');
  const group = NEEDS_OWN_GRAPH.test(text) ? 'isolated' : /@vitest-environment\s+node\b/.test(text) ? 'node' : 'jsdom';
  groups[group].push(`src/${file}`);
}

// One project per group; a shared project runs as one group of its own so that
// a single worker takes all its files in a row.
const project = (name: keyof typeof groups, groupOrder: number, isolate: boolean, setupFiles: string[] = []) => ({
  extends: true as const,
  test: { name, include: groups[name], isolate, setupFiles, sequence: { groupOrder } },
});

export default defineConfig({
  test: {
    environment: 'jsdom',
    testTimeout: 60_000,
    setupFiles: ['src/test-setup.ts'],
    projects: [
      {
        // pdf.js's build for Node, its worker in the same thread (the setup file).
        ...project('node', 0, false, ['src/test-setup-node.ts']),
        resolve: { alias: [{ find: /^pdfjs-dist$/, replacement: 'pdfjs-dist/legacy/build/pdf.mjs' }] },
      },
      project('jsdom', 1, false),
      project('isolated', 2, true),
    ],
  },
});
