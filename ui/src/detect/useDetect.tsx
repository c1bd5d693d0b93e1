// "Redact personal info": detection over the page text, the review, and the
// chosen values applied through the one Apply & verify path with a gate that
// proves, on the pending bytes, that every chosen value is gone.
import { useCallback, useRef, useState } from 'react';
import type { ApplyFlow } from '../delivery/apply';
import type { GateCheck } from '../delivery/gates';
import { errorText } from '../delivery/runRemoval';
import { showMessageDialog } from '../dialogs/messages';
import { ManageCodesDialog } from '../find/ManageCodesDialog';
import { composeReasonCode, readExemptionCodes, type ExemptionCode, type RegionInput } from '../find/reasonCodes';
import { PiiReviewDialog } from './PiiReviewDialog';
import type { OcrIndex } from '../find/model';
import { checkOutputForPii, detectPiiInDocument, unreadPagesNotice, type DetectionResult, type OutputCheck, type PiiHit, type PiiMatch } from './pii';

export const DETECT_TITLE = 'Auto-detect and redact emails, SSNs, credit cards and phone numbers, then verify';
export const NOTHING_FOUND = 'No emails, SSNs, card or phone numbers found in this document.';
export const NOTHING_FOUND_IN_READ = 'No emails, SSNs, card or phone numbers found in the text that could be read.';

export function survivorsGate(check: OutputCheck, removed: readonly string[]): GateCheck {
  if (check.survivingTargets.length > 0)
    return {
      ok: false,
      reason: `${check.survivingTargets.length} of ${removed.length} redacted value(s) are STILL present in the output: ${check.survivingTargets.join(', ')}`,
    };
  return { ok: true, gates: ['pii_survivors'] };
}

export const checkThrew = (error: unknown) => `could not verify the redacted values were removed (${errorText(error)}) \u2014 the output cannot be trusted`;

export function unexpectedWarning(found: readonly PiiHit[]): string | null {
  const lines = [...new Set(found.map((h) => `${h.label}: ${h.value}`))];
  if (lines.length === 0) return null;
  return [
    '\u26a0 SECURITY WARNING',
    '',
    "The output still contains detectable personal info that wasn't redacted (auto-detect skips rotated/scanned pages \u2014 redact these manually with the Redact tool):",
    ...lines,
    '',
    'The redaction you asked for succeeded, but review these before sharing.',
  ].join('\n');
}

/** The regions, removed and kept values of the user's choice; kept values are counted per occurrence. */
export function personalInfoPlan(all: readonly PiiMatch[], chosen: readonly PiiMatch[], codes: ReadonlyMap<string, string | null>) {
  const chosenIds = new Set(chosen.map((m) => m.id));
  const removed = [...new Set(chosen.map((m) => m.value))];
  const kept = all.filter((m) => !chosenIds.has(m.id)).map((m) => m.value);
  const regions: RegionInput[] = chosen.flatMap((m) =>
    m.rects.map(({ x, y, width, height }) => ({
      page: m.page,
      x,
      y,
      width,
      height,
      reason_code: composeReasonCode(m.label.toUpperCase(), codes.get(m.id) ?? null),
    })),
  );
  return { regions, removed, kept };
}

export interface DetectInputs {
  bytes: Uint8Array | null;
  working: boolean;
  flow: ApplyFlow;
  /** The words Scan (OCR) recognised on the document's scanned pages. */
  ocrIndex?: OcrIndex;
  alert?: (text: string) => Promise<unknown>;
  detect?: typeof detectPiiInDocument;
  checkOutput?: typeof checkOutputForPii;
}

export function useDetect(inputs: DetectInputs) {
  const [detecting, setDetecting] = useState(false);
  const [review, setReview] = useState<DetectionResult | null>(null);
  const [applying, setApplying] = useState(false);
  const [codes, setCodes] = useState<ExemptionCode[]>(readExemptionCodes);
  const [managing, setManaging] = useState(false);
  const latest = useRef(inputs);
  latest.current = inputs;
  const alert = useCallback((text: string) => (latest.current.alert ?? showMessageDialog)(text), []);

  const running = useRef(false);
  const start = useCallback(async () => {
    const { bytes, working, ocrIndex, detect = detectPiiInDocument } = latest.current;
    if (bytes === null || working || running.current) return;
    running.current = true;
    setDetecting(true);
    try {
      const found = await detect(bytes, undefined, ocrIndex);
      const unread = found.unreadPages ?? [];
      if (found.matches.length === 0 && found.skippedPages.length === 0 && found.unplaced.length === 0)
        await alert(unread.length === 0 ? NOTHING_FOUND : `${NOTHING_FOUND_IN_READ}\n\n${unreadPagesNotice(unread)}`);
      else {
        setCodes(readExemptionCodes());
        setReview(found);
      }
    } catch (error) {
      await alert(`Detection failed: ${errorText(error)}`);
    } finally {
      running.current = false;
      setDetecting(false);
    }
  }, [alert]);

  const apply = async (all: readonly PiiMatch[], chosen: PiiMatch[], chosenCodes: Map<string, string | null>) => {
    const { flow, checkOutput = checkOutputForPii } = latest.current;
    const plan = personalInfoPlan(all, chosen, chosenCodes);
    setReview(null);
    let unexpected: PiiHit[] = [];
    running.current = true;
    setApplying(true);
    try {
      const done = await flow.applyAndVerify(
        plan.regions,
        async (bytes) => {
          let check: OutputCheck;
          try {
            check = await checkOutput(bytes, plan.removed, plan.kept);
          } catch (error) {
            return { ok: false, reason: checkThrew(error) };
          }
          unexpected = check.unexpectedPii;
          return survivorsGate(check, plan.removed);
        },
        flow.layerPagesFor(plan.regions),
      );
      const warning = done === null ? null : unexpectedWarning(unexpected);
      if (warning !== null) await alert(warning);
    } finally {
      running.current = false;
      setApplying(false);
    }
  };

  const busy = detecting || applying;
  const progress = detecting ? 'Scanning\u2026' : null;
  const button = (
    <button
      type="button"
      className="rounded border border-neutral-400 bg-white px-2 py-0.5 hover:bg-neutral-100 disabled:opacity-50"
      title={DETECT_TITLE}
      aria-label="Redact personal info"
      disabled={busy || inputs.working || inputs.bytes === null}
      onClick={() => void start()}
    >
      {progress ?? 'Redact personal info'}
    </button>
  );
  const dialog = (
    <>
      {review !== null && (
        <PiiReviewDialog
          matches={review.matches}
          skippedPages={review.skippedPages}
          unplaced={review.unplaced}
          unreadPages={review.unreadPages}
          busy={applying}
          codes={codes}
          onCancel={() => setReview(null)}
          onApply={(chosen, chosenCodes) => void apply(review.matches, chosen, chosenCodes)}
          onManageCodes={() => setManaging(true)}
        />
      )}
      {managing && <ManageCodesDialog codes={codes} onChange={setCodes} onClose={() => setManaging(false)} />}
    </>
  );
  return { start, detecting, progress, button, dialog, dialogOpen: review !== null || managing };
}
