// "Scan document (OCR)": reads the scanned pages of the open document, opens
// the review, keeps the words for Find and turns the confirmed words into
// pending regions.
import { useCallback, useRef, useState } from 'react';
import { showMessageDialog } from '../dialogs/messages';
import type { OcrIndex, OcrWord, PageGeometry } from '../find/model';
import { errorText } from '../dialogs/errorText';
import { historyBeforeEdit, type RecognisedWord, type TabSnapshot } from '../tabs/document';
import { OcrReviewDialog } from './OcrReviewDialog';
import { applyCorrection, ocrLineSpans, offeredWords, preselect, type Preselection } from './review';
import { ocrDocument, type OcrProgress, type OcrRun } from './run';

export const SCAN_TITLE =
  'Read text from scanned (image-only) pages so you can redact it. Best-effort detection \u2014 not covered by the verification guarantee.';
export const NOTHING_TO_SCAN = "Every page already has a text layer \u2014 there's no scanned image to OCR. Use Find or Redact personal info instead.";

/** A recognised word as a tab keeps it: with its page's geometry, so Find can place it after a tab switch. */
type KeptWord = OcrWord & { geometry: PageGeometry };

export function keptWords(run: { words: readonly OcrWord[]; pageGeometry: ReadonlyMap<number, PageGeometry> }): Record<number, RecognisedWord[]> {
  const byPage: Record<number, RecognisedWord[]> = {};
  for (const word of run.words) {
    const geometry = run.pageGeometry.get(word.page);
    if (geometry === undefined) continue;
    (byPage[word.page] ??= []).push({ ...word, geometry } satisfies KeptWord);
  }
  return byPage;
}

export function ocrIndexOf(byPage: Record<number, RecognisedWord[]> | undefined): OcrIndex {
  const index: OcrIndex = new Map();
  for (const [page, list] of Object.entries(byPage ?? {})) {
    // Words without their page's geometry (kept by an older session) cannot be placed.
    const words = (list as unknown as Partial<KeptWord>[]).filter((w): w is KeptWord => w.geometry !== undefined && typeof w.id === 'string');
    const geometry = words[0]?.geometry;
    if (geometry === undefined) continue;
    // Page edits move the lists to their new page numbers; the words follow their list.
    index.set(Number(page), { words: words.map(({ geometry: _, ...word }) => ({ ...word, page: Number(page) })), geometry });
  }
  return index;
}

export function progressStatus(p: OcrProgress): string {
  return p.phase === 'render' ? `Rendering page ${p.page} of ${p.pageCount}\u2026` : `Reading page ${p.page} of ${p.pageCount}\u2026`;
}

/** Whether a run found nothing to review because every page it looked at is born-digital. */
export function nothingScanned(run: OcrRun): boolean {
  return (
    run.words.length === 0 &&
    run.bornDigitalPages.length > 0 &&
    run.ocredPages.length === 0 &&
    run.rotatedPages.length === 0 &&
    run.renderFailedPages.length === 0
  );
}

export interface ScanInputs {
  active: TabSnapshot | null;
  updateActive: (change: (doc: TabSnapshot) => Partial<TabSnapshot>) => void;
  working: boolean;
  defaultCode: string | null;
  toRedact(): void;
  alert?: (text: string) => Promise<unknown>;
  scan?: typeof ocrDocument;
}

interface Review {
  run: OcrRun;
  words: OcrWord[];
  pre: Preselection;
}

export function useScan(inputs: ScanInputs) {
  const { active, updateActive, working } = inputs;
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [review, setReview] = useState<Review | null>(null);
  const running = useRef(false);
  const latest = useRef(inputs);
  latest.current = inputs;

  const start = useCallback(async () => {
    const { active: doc, alert = showMessageDialog, scan = ocrDocument } = latest.current;
    if (doc === null || running.current || latest.current.working) return;
    running.current = true;
    setBusy(true);
    setStatus('Preparing\u2026');
    try {
      const run = await scan(doc.pdf.bytes, { minConfidence: 60, onProgress: (p) => setStatus(progressStatus(p)) });
      if (nothingScanned(run)) {
        await alert(NOTHING_TO_SCAN);
        return;
      }
      const pre = preselect(run.words, run.fillers, run.pageGeometry, run.unsure);
      const offered = { ...run, words: offeredWords(run.words, pre.promoted) };
      setReview({ run: offered, words: offered.words, pre });
      latest.current.updateActive((d) => (d.pdf === doc.pdf ? { ocrWordsByPage: keptWords(offered) } : {}));
    } catch (error) {
      await alert(`OCR failed: ${errorText(error)}`);
    } finally {
      running.current = false;
      setBusy(false);
      setStatus(null);
    }
  }, []);

  const correct = useCallback(
    (id: string, input: string) => {
      setReview((r) => {
        if (r === null) return r;
        const words = applyCorrection(r.words, id, input);
        const fixed = words.find((w) => w.id === id);
        if (fixed !== undefined)
          updateActive((d) => {
            const list = d.ocrWordsByPage[fixed.page];
            if (list === undefined) return {};
            return {
              ocrWordsByPage: {
                ...d.ocrWordsByPage,
                [fixed.page]: list.map((w) => (w['id'] === id ? { ...w, text: fixed.text, corrected: fixed.corrected, machineText: fixed.machineText } : w)),
              },
            };
          });
        return { ...r, words };
      });
    },
    [updateActive],
  );

  const confirm = useCallback(
    (chosen: OcrWord[]) => {
      if (review === null) return;
      let regions;
      try {
        regions = ocrLineSpans(chosen, [...review.words, ...review.run.fillers], review.run.pageGeometry, latest.current.defaultCode);
      } catch (error) {
        void (latest.current.alert ?? showMessageDialog)(errorText(error));
        return;
      }
      updateActive((d) => ({ regions: [...d.regions, ...regions], hist: historyBeforeEdit(d) }));
      setReview(null);
      latest.current.toRedact();
    },
    [review, updateActive],
  );

  const label = busy ? (status ?? 'Reading\u2026') : 'Scan document (OCR)';
  const button = (
    <button
      type="button"
      className="rounded border border-neutral-400 bg-white px-2 py-0.5 hover:bg-neutral-100 disabled:opacity-50"
      title={SCAN_TITLE}
      aria-label="Scan document (OCR)"
      disabled={busy || working || active === null}
      onClick={() => void start()}
    >
      {label}
    </button>
  );
  const dialog =
    review === null ? null : (
      <OcrReviewDialog
        words={review.words}
        bornDigitalPages={review.run.bornDigitalPages}
        rotatedPages={review.run.rotatedPages}
        renderFailedPages={review.run.renderFailedPages}
        preselect={review.pre.ids}
        labels={review.pre.labelById}
        busy={working}
        onCancel={() => setReview(null)}
        onConfirm={confirm}
        onCorrect={correct}
      />
    );
  return { start, busy, status: busy ? status : null, progress: busy ? label : null, button, dialog, dialogOpen: review !== null };
}
