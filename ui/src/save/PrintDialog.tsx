// Which pages to print. The whole document prints as it is, seal and report
// included; a subset is a new file without them, and the dialog says so.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import { parsePageRanges } from '../pages/ranges';
import type { TabSnapshot } from '../tabs/document';
import { isWholeDocument, type PrintResult } from './actions';

export interface PrintDialogProps {
  pageCount: number;
  currentPage: number;
  busy: boolean;
  /** Whether the whole document, as printed, is a verified redaction (see printsVerified). */
  verified: boolean;
  /** Prints the 1-based pages, or the whole document for null. */
  onPrint: (pages: number[] | null) => Promise<PrintResult>;
  onClose: () => void;
}

/**
 * Whether printing the whole document prints a verified redaction: the tab
 * holds the bytes a passed Apply & verify published (an edit or an undo
 * clears that result), with nothing added that the print would draw in.
 */
export function printsVerified(doc: Pick<TabSnapshot, 'result' | 'annotations' | 'placedSigs'>): boolean {
  const result = doc.result as { all_passed?: unknown } | null;
  return result !== null && result.all_passed === true && doc.annotations.length === 0 && doc.placedSigs.length === 0;
}

export const WHOLE_VERIFIED = 'Prints the same verified, redacted document Save produces.';

type Choice = 'all' | 'current' | 'range';
const TEMP_COPY = 'A temporary copy was written to your system temp folder.';

export function PrintDialog({ pageCount, currentPage, busy, verified, onPrint, onClose }: PrintDialogProps) {
  const [choice, setChoice] = useState<Choice>('all');
  const [range, setRange] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [handedOff, setHandedOff] = useState(false);

  const chosen = (): { pages: number[] | null; error: string | null } => {
    if (choice === 'all') return { pages: null, error: null };
    if (choice === 'current') return { pages: [currentPage], error: null };
    return parsePageRanges(range, pageCount);
  };
  const current = chosen();
  const whole = choice === 'range' && current.error !== null ? true : isWholeDocument(current.pages, pageCount);
  // The whole document is called verified only when it is one.
  const note = whole
    ? verified
      ? handedOff
        ? `It is the same verified, redacted document Save produces. ${TEMP_COPY}`
        : WHOLE_VERIFIED
      : handedOff
        ? TEMP_COPY
        : ''
    : `A page subset is a new, UNSEALED PDF \u2014 the verification seal and audit attachment do not survive page extraction.${handedOff ? ` ${TEMP_COPY}` : ''}`;

  const print = async () => {
    const { pages, error: problem } = chosen();
    if (problem !== null) return setError(problem);
    const result = await onPrint(pages);
    if (result === 'printed') onClose();
    else if (result === 'handed-off') setHandedOff(true);
  };
  const close = () => {
    if (!busy) onClose();
  };

  return (
    <Modal id="print-dialog" labelledBy="print-dialog-title" onClose={close}>
      <h2 id="print-dialog-title" className="text-lg font-semibold">
        Print
      </h2>
      <fieldset className="mt-3 space-y-2 text-sm" disabled={busy}>
        <label className="flex items-center gap-2">
          <input type="radio" name="print-pages" checked={choice === 'all'} onChange={() => setChoice('all')} />
          All pages ({pageCount})
        </label>
        <label className="flex items-center gap-2">
          <input type="radio" name="print-pages" checked={choice === 'current'} onChange={() => setChoice('current')} />
          Current page ({currentPage})
        </label>
        <div className="flex items-center gap-2">
          <label className="flex items-center gap-2">
            <input type="radio" name="print-pages" checked={choice === 'range'} onChange={() => setChoice('range')} />
            Pages
          </label>
          <input
            aria-label="Page range"
            placeholder="e.g. 1-3, 5"
            className="flex-1 rounded border border-neutral-300 px-2 py-1"
            value={range}
            onChange={(event) => {
              setRange(event.currentTarget.value);
              setChoice('range');
              setError(null);
            }}
          />
        </div>
      </fieldset>
      {error !== null && (
        <p role="alert" className="mt-2 text-sm text-red-700">
          {error}
        </p>
      )}
      {(busy || note !== '') && <p className="mt-3 text-xs text-neutral-600">{busy ? 'Preparing\u2026' : note}</p>}
      {handedOff && (
        <p role="status" className="mt-2 text-sm">
          Opened in your default PDF viewer {'\u2014'} use that app{'\u2019'}s own Print command to print it.
        </p>
      )}
      <div className="mt-6 flex justify-end gap-2">
        {handedOff ? (
          <button type="button" className="rounded bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white" onClick={onClose}>
            Done
          </button>
        ) : (
          <>
            <button type="button" className="rounded border border-neutral-300 px-3 py-1.5 text-sm" disabled={busy} onClick={close}>
              Cancel
            </button>
            <button
              type="button"
              className="rounded bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50"
              disabled={busy}
              onClick={() => void print()}
            >
              {busy ? 'Preparing\u2026' : 'Print'}
            </button>
          </>
        )}
      </div>
    </Modal>
  );
}
