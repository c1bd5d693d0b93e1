// One wrapper per command of the core's delivery protocol: the core prepares
// an output and holds it; the interface reads exactly those bytes, checks
// them and then commits or aborts. Only the core ever writes the output.
import { invoke, invokeBytes } from './invoke';
import type { GateOutcome, RedactionSummary } from './results';

/** A region to remove, as the core takes it; the reason code travels into the audit report. */
export interface RegionInput {
  /** 0-based page index. */
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason_code: string;
}

/** A substitute label drawn into a removed region. */
export interface LabelInput {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  fit?: string;
}

export interface PreparedDelivery {
  deliveryId: string;
  bytes: Uint8Array;
  summary: RedactionSummary;
}

export interface Candidate {
  candidateId: string;
  sha256: string;
  bytes: Uint8Array;
}

export const PREPARED_UNREADABLE = 'could not read the prepared output';

function receipt(answer: unknown): { deliveryId: string; summary: RedactionSummary } {
  const a = answer as { delivery_id?: unknown; summary?: unknown } | null;
  if (typeof a?.delivery_id !== 'string' || typeof a.summary !== 'object' || a.summary === null)
    throw new Error('the core answered something other than a delivery receipt');
  return { deliveryId: a.delivery_id, summary: a.summary as RedactionSummary };
}

// A prepared delivery whose bytes cannot be read is aborted at once: nothing
// else would ever examine it, so it must not wait for the core's own limit.
async function readPrepared(answer: unknown): Promise<PreparedDelivery> {
  const { deliveryId, summary } = receipt(answer);
  try {
    return { deliveryId, summary, bytes: await pendingDeliveryBytes(deliveryId) };
  } catch (error) {
    await abortDelivery(deliveryId, PREPARED_UNREADABLE).catch(() => undefined);
    throw error;
  }
}

export async function redactPdf(
  input: Uint8Array,
  outputPath: string,
  regions: readonly RegionInput[],
  drawBox: boolean,
  sourceFilename: string,
  anchorTsaUrl: string | null,
  encryptPassword: string | null = null,
  labels: readonly LabelInput[] = [],
  preserveMetadata = false,
  removeLabels = false,
): Promise<PreparedDelivery> {
  const answer = await invoke('redact_pdf', {
    input,
    outputPath,
    sourceFilename,
    regions,
    drawBox,
    preserveMetadata,
    removeLabels,
    anchorTsaUrl,
    encryptPassword,
    labels,
  });
  return readPrepared(answer);
}

export async function prepareCandidate(
  input: Uint8Array,
  regions: readonly RegionInput[],
  drawBox: boolean,
  sourceFilename: string,
  labels: readonly LabelInput[] = [],
  preserveMetadata = false,
  removeLabels = false,
): Promise<Candidate> {
  const answer = (await invoke('prepare_candidate', {
    input,
    sourceFilename,
    regions,
    drawBox,
    preserveMetadata,
    removeLabels,
    labels,
  })) as { candidate_id?: unknown; sha256?: unknown } | null;
  if (typeof answer?.candidate_id !== 'string' || typeof answer.sha256 !== 'string') throw new Error('the core answered something other than a candidate');
  const candidateId = answer.candidate_id;
  try {
    return { candidateId, sha256: answer.sha256, bytes: await invokeBytes('candidate_bytes', { candidateId }) };
  } catch (error) {
    await abortCandidate(candidateId).catch(() => undefined);
    throw error;
  }
}

export async function finalizeCandidate(candidateId: string, outputPath: string, anchorTsaUrl: string | null, ocrLayer: unknown): Promise<PreparedDelivery> {
  return readPrepared(await invoke('finalize_candidate', { candidateId, outputPath, anchorTsaUrl, ocrLayer }));
}

export async function abortCandidate(candidateId: string): Promise<void> {
  await invoke('abort_candidate', { candidateId });
}

export function pendingDeliveryBytes(deliveryId: string): Promise<Uint8Array> {
  return invokeBytes('pending_delivery_bytes', { deliveryId });
}

export interface CommitOptions {
  refuseIfExists?: boolean;
}

export async function commitDelivery(deliveryId: string, gates: readonly GateOutcome[], options: CommitOptions = {}): Promise<RedactionSummary> {
  const answer = await invoke('commit_delivery', { deliveryId, gates, refuseIfExists: options.refuseIfExists ?? false });
  if (typeof answer !== 'object' || answer === null) throw new Error('the core answered something other than a summary');
  return answer as RedactionSummary;
}

export async function abortDelivery(deliveryId: string, reason: string): Promise<void> {
  await invoke('abort_delivery', { deliveryId, reason });
}
