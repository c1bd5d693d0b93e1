// Apply for regions marked by hand: the output goes beside the source under
// the output-name template, the core prepares and seals it, and it is
// published without a gate (hand-drawn regions need none).
import { baseName } from '../bridge/paths';
import { abortDelivery, commitDelivery, redactPdf } from '../bridge/redactionRun';
import { pickOutputPath } from './outputPath';
import { toRegionInputs, type PendingRegion } from './reasonCodes';

export interface ApplyOptions {
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean;
  /** The timestamp server when a timestamp proof is asked for, else null. */
  anchorTsaUrl: string | null;
  template: string;
}

export interface Applied {
  path: string;
  bytes: Uint8Array;
  summary: Record<string, unknown>;
}

/** Null when the save dialog was cancelled; a failure is thrown after the prepared output is aborted. */
export async function applyRegions(
  doc: { path: string; bytes: Uint8Array },
  regions: readonly PendingRegion[],
  options: ApplyOptions,
): Promise<Applied | null> {
  // A bad code stops here, before the user is asked anything.
  const inputs = toRegionInputs(regions);
  if (inputs.length === 0) return null;
  const path = await pickOutputPath(doc.path, options.template);
  if (path === null) return null;
  const prepared = await redactPdf({
    input: doc.bytes,
    outputPath: path,
    sourceFilename: baseName(doc.path),
    regions: inputs,
    drawBox: options.drawBox,
    preserveMetadata: options.preserveMetadata,
    removeLabels: options.removeLabels,
    anchorTsaUrl: options.anchorTsaUrl,
  });
  try {
    const summary = await commitDelivery(prepared.deliveryId, []);
    return { path, bytes: prepared.bytes, summary };
  } catch (error) {
    await abortDelivery(prepared.deliveryId, error instanceof Error ? error.message : String(error)).catch(() => {});
    throw error;
  }
}
