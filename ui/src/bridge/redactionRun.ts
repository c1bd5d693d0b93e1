// The delivery commands one Apply of marked regions needs: prepare the sealed
// output, read the prepared bytes, publish or abort it.
import { invoke, invokeBytes } from './invoke';

export interface RegionArg {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason_code: string;
}

export interface RedactRequest {
  input: Uint8Array;
  outputPath: string;
  sourceFilename: string;
  regions: RegionArg[];
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean;
  anchorTsaUrl: string | null;
}

/** A prepared output the core holds until it is committed or aborted. */
export interface PreparedDelivery {
  deliveryId: string;
  bytes: Uint8Array;
  summary: Record<string, unknown>;
}

export async function abortDelivery(deliveryId: string, reason: string): Promise<void> {
  await invoke('abort_delivery', { deliveryId, reason });
}

export async function redactPdf(request: RedactRequest): Promise<PreparedDelivery> {
  const answer = (await invoke('redact_pdf', { ...request, encryptPassword: null, labels: [] })) as {
    delivery_id?: unknown;
    summary?: unknown;
  } | null;
  if (typeof answer?.delivery_id !== 'string') throw new Error('the core answered no delivery');
  const deliveryId = answer.delivery_id;
  let bytes: Uint8Array;
  try {
    bytes = await invokeBytes('pending_delivery_bytes', { deliveryId });
  } catch (error) {
    await abortDelivery(deliveryId, 'could not read the prepared output').catch(() => {});
    throw error;
  }
  return { deliveryId, bytes, summary: (answer.summary ?? {}) as Record<string, unknown> };
}

export interface GateOutcome {
  gate: string;
  passed: true;
  bytes_sha256: string;
  targets?: number;
}

/** Publishes the delivery; an existing file at the path is replaced unless |refuseIfExists|. */
export async function commitDelivery(
  deliveryId: string,
  gates: GateOutcome[],
  refuseIfExists = false,
): Promise<Record<string, unknown>> {
  return ((await invoke('commit_delivery', { deliveryId, gates, refuseIfExists })) ?? {}) as Record<string, unknown>;
}
