// One wrapper per command of the folder run's production record: the terms'
// MAC, reading, writing and verifying the sealed production manifest, and the
// check that an output carries no attachment but its own sealed evidence.
import type { BatchManifest, ManifestHistory, ManifestVerification } from '../folder/manifest';
import { invoke } from './invoke';

export async function writeBatchManifest(
  outputDir: string,
  content: BatchManifest,
  terms: readonly string[],
  labels: Readonly<Record<string, string>>,
): Promise<string> {
  const answer = await invoke('write_batch_manifest', { outputDir, manifestJson: JSON.stringify(content), terms, labels });
  if (typeof answer !== 'string') throw new Error('the core answered something other than the manifest path');
  return answer;
}

export async function batchTermsMac(
  terms: readonly string[],
  labels: Readonly<Record<string, string>>,
  caseSensitive: boolean,
  wholeWord: boolean,
): Promise<string | null> {
  const answer = await invoke('batch_terms_mac', { terms, labels, caseSensitive, wholeWord });
  return typeof answer === 'string' ? answer : null;
}

export async function readBatchManifest(outputDir: string): Promise<ManifestHistory | null> {
  const answer = (await invoke('read_batch_manifest', { outputDir })) as ManifestHistory | null;
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== 'object' || typeof answer.latest !== 'object' || !Array.isArray(answer.earlier))
    throw new Error('the core answered something other than a manifest history');
  return answer;
}

export async function verifyBatchManifest(path: string): Promise<ManifestVerification> {
  const answer = await invoke('verify_batch_manifest', { path });
  if (typeof answer !== 'object' || answer === null) throw new Error('the core answered something other than a manifest verification');
  return answer as ManifestVerification;
}

export async function attachmentsClean(pdf: Uint8Array): Promise<boolean> {
  return (await invoke('output_attachments_clean', { pdf })) === true;
}
