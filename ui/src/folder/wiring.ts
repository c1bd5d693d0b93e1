// The folder run's dependencies in the window: the core's commands, the
// verified removal pipeline and the document analysis.
import { pathExists, probeOutputFolder, readFileBytes } from '../bridge/core';
import { attachmentsClean, batchTermsMac, readBatchManifest, writeBatchManifest } from '../bridge/folder';
import { verifyAudit } from '../bridge/verify';
import { sha256Hex } from '../delivery/gates';
import { removalDeps } from '../delivery/runRemoval';
import { analyse } from '../detect/analysis';
import { unencodableTexts } from '../find/labels';
import { findRemainingStrings } from '../find/remaining';
import { planNameList } from '../names/plan';
import type { PlanDeps } from './deps';
import type { BatchManifest } from './manifest';
import { planRun, type FolderRunValues, type PlanServices, type PlannedRun } from './plan';
import type { FolderRunDeps } from './run';

export const windowPlanDeps: PlanDeps = {
  readFileBytes,
  sha256Hex,
  analyse,
  findRemainingStrings,
  verifyOutput: (output, source) => verifyAudit(output, source),
  attachmentsClean,
};

export function windowRunDeps(): Omit<FolderRunDeps, 'writeManifest'> {
  return {
    readFileBytes,
    sha256Hex,
    analyse,
    findRemainingStrings,
    attachmentsClean,
    unencodableTexts,
    planNameList,
    removal: removalDeps,
    now: () => new Date(),
  };
}

export function windowPlanRun(template: () => string) {
  const services: PlanServices = {
    readBatchManifest,
    batchTermsMac,
    pathExists,
    probeOutputFolder,
    template,
    now: () => new Date(),
    deps: windowPlanDeps,
  };
  return (sourceDir: string, sources: readonly string[], outputDir: string, values?: FolderRunValues): Promise<PlannedRun> =>
    planRun(services, sourceDir, sources, outputDir, values);
}

export const windowWriteManifest = (outputDir: string, content: unknown, terms: readonly string[], labels: Record<string, string>) =>
  writeBatchManifest(outputDir, content as BatchManifest, terms, labels);
