// Planning and running a folder of 50 documents through the run's own code,
// with the fake folder standing in for the core and the PDF engine: what the
// interface adds per file, not the engine's time. Run with `npx vitest bench`.
import { bench, describe } from 'vitest';
import { FakeFolder } from './fakes';
import { planFolderRun } from './plan';
import { runFolder } from './run';

const TERMS = ['Alice Smith', 'Project Kestrel'];

function folderOf50(): FakeFolder {
  const world = new FakeFolder();
  for (let i = 0; i < 50; i++) world.put(`/in/doc${i}.pdf`, { text: i % 2 === 0 ? `Alice Smith in ${i}` : `nothing in ${i}`, pages: 3 });
  return world;
}

describe('a folder of 50 documents', () => {
  bench('plan', async () => {
    const world = folderOf50();
    const sources = [...world.files.keys()];
    await planFolderRun(
      { sourceDir: '/in', outputDir: '/out', sources, template: '{name}.redacted', now: new Date(), terms: TERMS, termsMac: 'm', previous: null, earlier: [] },
      world.pathExists,
      world.deps(),
    );
  });

  bench('plan and run', async () => {
    const world = folderOf50();
    const sources = [...world.files.keys()];
    const plan = await planFolderRun(
      { sourceDir: '/in', outputDir: '/out', sources, template: '{name}.redacted', now: new Date(), previous: null, earlier: [] },
      world.pathExists,
      world.deps(),
    );
    await runFolder(
      {
        sourceDir: '/in',
        outputDir: '/out',
        pinnedDate: plan.pinnedDate,
        entries: plan.entries,
        terms: { terms: TERMS, replacements: {}, caseSensitive: false, wholeWord: true },
        run: { id: 'bench', template: '{name}.redacted', resumes: null },
        encryptOutput: false,
      },
      world.deps(),
      { onFile: () => {}, isCancelled: () => false },
    );
  });
});
