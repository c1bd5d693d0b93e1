// Scanned redactions are proven gone by reading the output again with
// recognition and looking for each marked word under its box. A region
// without a recorded word to look for cannot be proven, so it refuses.
import { errorText } from '../dialogs/errorText';
import type { SearchMatch } from '../find/model';
import { parseReasonCode, type PendingRegion, type RegionInput } from '../find/reasonCodes';
import type { ReocrOutcome, ReocrScannedTargets, ScannedTarget, UnexaminedReason } from '../ocr/gates';
import { normaliseOcrText } from '../ocr/match';

export type { ReocrOutcome, ReocrScannedTargets, ScannedTarget, UnexaminedReason } from '../ocr/gates';

export interface ScannedTargets {
  targets: ScannedTarget[];
  lacking: number;
}

export { normaliseOcrText };

/** One target per distinct recorded text that still holds a letter or digit; regions with none are lacking. */
export function scannedTargets(regions: readonly PendingRegion[]): ScannedTargets {
  const targets: ScannedTarget[] = [];
  let lacking = 0;
  for (const region of regions) {
    if (region.source !== 'ocr' || region.text === undefined) continue;
    const texts = [...new Set([region.machineText, region.text])].filter((t): t is string => t !== undefined && t !== '' && normaliseOcrText(t) !== '');
    if (texts.length === 0) lacking += 1;
    for (const text of texts) targets.push({ page: region.page, rect: region.rect, text });
  }
  return { targets, lacking };
}

export function isScannedRegion(region: RegionInput): boolean {
  const { provenance } = parseReasonCode(region.reason_code);
  return provenance === 'OCR' || provenance === 'OCR_CORRECTED';
}

export type ScannedCheck = { ok: true } | { ok: false; reason: string };

export function checkScannedTargets(scanned: number, lacking: number): ScannedCheck {
  if (lacking <= 0) return { ok: true };
  return {
    ok: false,
    reason: `${lacking} of ${scanned} scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed \u2014 run the scan again and re-select the words`,
  };
}

export const RECOGNITION_UNAVAILABLE = 'text recognition is not available here';
export const RECHECKING_SCANNED = 'Re-checking scanned redactions (OCR)\u2026';

/**
 * One target per box of each match found in text drawn over a picture (a
 * scan's searchable layer): removing its text proves nothing about the
 * picture, which is read again for it.
 */
export function pictureTargets(matches: readonly SearchMatch[]): ScannedTarget[] {
  return matches.filter((m) => m.picture === true).flatMap((m) => m.rects.map((rect) => ({ page: m.page, rect, text: m.value })));
}

/**
 * Reads |targets| again on |bytes| and judges what is still readable; a
 * re-reading that fails is judged as one.
 */
export async function rereadScanned(
  bytes: Uint8Array,
  targets: readonly ScannedTarget[],
  reocr: ReocrScannedTargets,
  onStatus: (text: string | null) => void,
): Promise<{ accepted: boolean; reason: string }> {
  onStatus(RECHECKING_SCANNED);
  let outcome: ReocrOutcome;
  try {
    outcome = await reocr(bytes, targets, onStatus);
  } catch (error) {
    outcome = { error: errorText(error), survivors: [], unexamined: [] };
  } finally {
    onStatus(null);
  }
  return judgeScannedReocr(outcome);
}

/** Without recognition nothing can be re-read, and that is never a pass. */
export const noReocr: ReocrScannedTargets = () => Promise.reject(new Error(RECOGNITION_UNAVAILABLE));

const UNEXAMINED_TEXT: Record<UnexaminedReason, string> = {
  'malformed-rotate': 'the page has a malformed rotation (/Rotate), so it could not be re-scanned safely',
  'born-digital': 'the redacted output was reclassified as born-digital, so it was not re-scanned',
  'render-failed': 'the page could not be rendered for re-scanning (no canvas context)',
  unknown: 'the page was not re-scanned for an unknown reason (unattributed skip)',
};

export function judgeScannedReocr(outcome: ReocrOutcome): { accepted: boolean; reason: string } {
  if (outcome.error !== undefined)
    return {
      accepted: false,
      reason: `could not re-OCR-verify the scanned redaction (${outcome.error}) \u2014 the scanned text may or may not have been removed`,
    };
  if (outcome.unexamined.length > 0) {
    const groups = new Map<UnexaminedReason, number[]>();
    for (const { page, reason } of outcome.unexamined) groups.set(reason, [...(groups.get(reason) ?? []), page + 1]);
    const all = outcome.unexamined.map((u) => u.page + 1).join(', ');
    const texts = [...groups].map(([reason, pages]) => `${pages.length === 1 ? 'page' : 'pages'} ${pages.join(', ')}: ${UNEXAMINED_TEXT[reason]}`);
    return {
      accepted: false,
      reason: `could not confirm removal on page(s) ${all} \u2014 ${texts.join('; ')}. A scanned target may or may not still be readable there`,
    };
  }
  if (outcome.survivors.length > 0) {
    const distinct = [...new Set(outcome.survivors)];
    return {
      accepted: false,
      reason: `${outcome.survivors.length} scanned item(s) still readable by OCR after redaction: ${distinct.join(', ')}`,
    };
  }
  return { accepted: true, reason: '' };
}
