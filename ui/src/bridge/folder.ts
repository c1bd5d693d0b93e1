// One wrapper per command of the folder run's production record: the terms'
// MAC, reading, writing and verifying the sealed production manifest, and the
// check that an output carries no attachment but its own sealed evidence.
import { invoke } from './invoke';

// The production record's shapes, as the core seals and reads them.
export const DISPOSITIONS = [
  'produced',
  'already_produced',
  'no_occurrences',
  'not_searchable',
  'unresolved',
  'skipped_encrypted',
  'failed',
  'cancelled',
] as const;
export type Disposition = (typeof DISPOSITIONS)[number];
export type RunStatus = 'in_progress' | 'complete' | 'incomplete' | 'cancelled';

export type ReasonCode =
  | 'pages_unreadable'
  | 'pages_without_text'
  | 'pages_with_images'
  | 'attachments_present'
  | 'terms_in_annotations'
  | 'terms_in_form_fields'
  | 'terms_in_metadata'
  | 'terms_in_outline'
  | 'terms_unlocated'
  | 'password_protected'
  | 'labels_unencodable'
  | 'plan_blockers'
  | 'survivors_remaining'
  | 'survivor_check_threw'
  | 'labels_short'
  | 'source_check_threw'
  | 'read_failed'
  | 'analyse_failed'
  | 'prepare_failed'
  | 'commit_failed'
  | 'destination_exists'
  | 'sidecar_exists'
  | 'cancelled';

/**
 * An output's own verdict, as its sealed report states it: "Safe to Send",
 * "Needs Review", or unsafe (review with problems found). Only the first
 * settles a file; the others need the user.
 */
export type OutputVerdict = 'safe_to_send' | 'needs_review' | 'unsafe';

export interface ManifestOutput {
  name: string;
  sha256: string;
  sealed: boolean;
  all_passed: boolean;
  audit_schema: string;
  audit_log: string;
  seal_public_key: string | null;
  warnings_count: number;
  occurrences_removed: number;
  labels_applied: number;
  sidecars_missing: boolean;
  /**
   * The output's own verdict: always a member of a version-2 record (null when
   * never recorded); in a version-1 record absent, or present as the builds
   * that kept it there wrote it.
   */
  verdict?: OutputVerdict | null;
}

export interface ManifestRow {
  index: number;
  source: { name: string; sha256: string | null; bytes: number | null; pages: number | null };
  disposition: Disposition;
  reason: { code: ReasonCode; count: number | null } | null;
  output: ManifestOutput | null;
  bates: null;
}

export type ManifestTotals = { files: number; needs_you: number } & Record<Disposition, number>;

export interface BatchManifest {
  /** Records are written as version 2; stored version-1 records are still read. */
  schema: 'veskar.batch/v2' | 'veskar.batch/v1';
  run: {
    id: string;
    started_at: string;
    finished_at: string | null;
    status: RunStatus;
    app_version: string;
    engine_commit: string;
    decision_channel: string;
    one_time_key: boolean;
    files_planned: number;
    resumes: string | null;
  };
  source_dir: string;
  output_dir: string;
  terms: { count: number; case_sensitive: boolean; whole_word: boolean; substitutions: number; mac: string | null };
  naming: { template: string; pinned_date: string };
  files: ManifestRow[];
  totals: ManifestTotals;
}

export interface SealedManifest {
  manifest: BatchManifest;
  fingerprint: string;
  key_id: string;
}

export interface ManifestHistory {
  latest: SealedManifest;
  earlier: SealedManifest[];
}

export interface OutputCheck {
  index: number;
  name?: string;
  present: boolean;
  sha256_matches: boolean;
}

export interface ManifestVerification {
  verdict: string;
  reason: string | null;
  fingerprint: string | null;
  key_id: string | null;
  one_time_key: boolean | null;
  sealed_by_this_install: boolean | null;
  outputs_missing: number;
  outputs_differ: number;
  manifest: BatchManifest | null;
  outputs: OutputCheck[];
}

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
