// The window tests' way to run a folder through the interface's own planning,
// execution and record code against the real core, without the setup dialog.
import { listPdfsUnder } from '../bridge/core';
import { verifyBatchManifest } from '../bridge/folder';
import type { ManifestVerification } from '../folder/manifest';
import { runFolder, type FolderRunState } from '../folder/run';
import { windowPlanRun, windowRunDeps, windowWriteManifest } from '../folder/wiring';

export interface DrivenRun {
  blockers: string[];
  state: FolderRunState | null;
  manifestPath: string | null;
}

export async function runFolderInWindow(sourceDir: string, outputDir: string, terms: string[], template = '{name}.redacted'): Promise<DrivenRun> {
  const sources = await listPdfsUnder(sourceDir);
  const values = { terms, caseSensitive: false, wholeWord: true, replacements: {} };
  const { plan, previous } = await windowPlanRun(() => template)(sourceDir, sources, outputDir, values);
  if (plan.blockers.length > 0) return { blockers: plan.blockers, state: null, manifestPath: null };
  let manifestPath: string | null = null;
  const state = await runFolder(
    {
      sourceDir,
      outputDir,
      pinnedDate: plan.pinnedDate,
      entries: plan.entries,
      terms: values,
      run: { id: crypto.randomUUID(), template, resumes: previous?.manifest.run.id ?? null },
      encryptOutput: false,
    },
    {
      ...windowRunDeps(),
      writeManifest: async (content) => {
        manifestPath = await windowWriteManifest(outputDir, content, terms, {});
      },
    },
    { onFile: () => {}, isCancelled: () => false },
  );
  return { blockers: [], state, manifestPath };
}

export const verifyManifest = (path: string): Promise<ManifestVerification> => verifyBatchManifest(path);
