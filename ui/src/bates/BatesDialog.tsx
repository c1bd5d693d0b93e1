// The Bates numbering dialog: what to stamp, where, and on which pages.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import { parsePageRanges } from '../pages/ranges';
import { batesFitProblem, batesLabel, DEFAULT_BATES, validateBates, type BatesCorner, type BatesSettings, type PageGeometry } from './bates';

export interface BatesDialogProps {
  /** Null while the document's pages are still being read (right after an edit or an open). */
  pageCount: number | null;
  /** What each page shows and its rotation, to judge the fit before Apply; null while it is being read. */
  geometry?: readonly PageGeometry[] | null;
  busy: boolean;
  onClose: () => void;
  onApply: (settings: BatesSettings, pages: number[]) => void;
}

const CORNERS: ReadonlyArray<{ id: BatesCorner; label: string; arrow: string }> = [
  { id: 'top-left', label: 'top left', arrow: '\u2196' },
  { id: 'top-center', label: 'top center', arrow: '\u2191' },
  { id: 'top-right', label: 'top right', arrow: '\u2197' },
  { id: 'bottom-left', label: 'bottom left', arrow: '\u2199' },
  { id: 'bottom-center', label: 'bottom center', arrow: '\u2193' },
  { id: 'bottom-right', label: 'bottom right', arrow: '\u2198' },
];

/** A typed number; anything that is not one counts as 0. */
export function numberOrZero(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
}

/** Digits as typed; an empty, zero or non-numeric value counts as 1. */
export function digitsOf(text: string): number {
  const n = numberOrZero(text);
  return n === 0 ? 1 : n;
}

export const READING_PAGES = 'Reading the document\u2019s pages\u2026';

export const stampSummary = (first: string, last: string, n: number) => `Will stamp ${first} \u2013 ${last} across ${n} ${n === 1 ? 'page' : 'pages'}.`;

export function BatesDialog({ pageCount, geometry = null, busy, onClose, onApply }: BatesDialogProps) {
  const [prefix, setPrefix] = useState(DEFAULT_BATES.prefix);
  const [suffix, setSuffix] = useState(DEFAULT_BATES.suffix);
  const [start, setStart] = useState(String(DEFAULT_BATES.start));
  const [digits, setDigits] = useState(String(DEFAULT_BATES.digits));
  const [margin, setMargin] = useState(String(DEFAULT_BATES.marginPt));
  const [corner, setCorner] = useState<BatesCorner>(DEFAULT_BATES.corner);
  const [useRange, setUseRange] = useState(false);
  const [range, setRange] = useState('');

  const settings: BatesSettings = {
    ...DEFAULT_BATES,
    prefix,
    suffix,
    start: numberOrZero(start),
    digits: digitsOf(digits),
    marginPt: numberOrZero(margin),
    corner,
  };
  // Until the pages are known nothing can be judged: the dialog says it is
  // reading them rather than that no pages are chosen, and Apply waits, saying why.
  const reading = pageCount === null;
  const parsed =
    pageCount === null
      ? { pages: [], error: null }
      : useRange
        ? parsePageRanges(range, pageCount)
        : { pages: Array.from({ length: pageCount }, (_, i) => i + 1), error: null };
  const problem = reading
    ? null
    : (parsed.error ??
      validateBates(settings, parsed.pages.length) ??
      (geometry === null
        ? null
        : batesFitProblem(
            settings,
            parsed.pages.map((p) => p - 1),
            geometry,
          )));
  const n = parsed.pages.length;
  const canApply = !busy && !reading && problem === null && n > 0;
  const field = 'w-full rounded border border-neutral-300 px-1 py-0.5';
  const [vertical, horizontal] = corner.split('-');

  return (
    <Modal labelledBy="bates-title" id="bates" onClose={onClose}>
      <h2 id="bates-title" className="text-lg font-semibold">
        Bates numbering
      </h2>
      <p className="mt-1 text-sm text-neutral-700">
        Stamped into the page before the document is sealed {'\u2014'} so removing or renumbering a stamp breaks verification.
      </p>
      <div className="mt-3 grid grid-cols-2 gap-2 text-sm">
        <label>
          Prefix
          <input className={field} placeholder="e.g. SMITH" value={prefix} onChange={(e) => setPrefix(e.currentTarget.value)} autoFocus />
        </label>
        <label>
          Start at
          <input className={field} type="number" min={0} value={start} onChange={(e) => setStart(e.currentTarget.value)} />
        </label>
        <label>
          Digits
          <input className={field} type="number" min={1} max={12} value={digits} onChange={(e) => setDigits(e.currentTarget.value)} />
        </label>
        <label>
          Suffix
          <input className={field} placeholder="optional" value={suffix} onChange={(e) => setSuffix(e.currentTarget.value)} />
        </label>
      </div>
      <fieldset className="mt-3 text-sm">
        <legend>Position</legend>
        <div className="grid w-max grid-cols-3 gap-1">
          {CORNERS.map((c) => (
            <label key={c.id} title={c.label} className="inline-flex items-center gap-1">
              <input type="radio" name="bates-corner" aria-label={c.label} checked={corner === c.id} onChange={() => setCorner(c.id)} />
              {c.arrow}
            </label>
          ))}
        </div>
        <p className="text-xs text-neutral-600">As the reader sees the page.</p>
      </fieldset>
      <label className="mt-2 block text-sm">
        Margin (pt)
        <input className={field} type="number" min={0} value={margin} onChange={(e) => setMargin(e.currentTarget.value)} />
      </label>
      <fieldset className="mt-2 text-sm">
        <legend>Pages</legend>
        <label className="mr-3">
          <input type="radio" name="bates-pages" checked={!useRange} onChange={() => setUseRange(false)} /> All {pageCount ?? '\u2026'}
        </label>
        <label>
          <input type="radio" name="bates-pages" checked={useRange} onChange={() => setUseRange(true)} /> Range
        </label>
        {useRange && (
          <input className={`${field} mt-1`} aria-label="Page range" placeholder="1-50, 60" value={range} onChange={(e) => setRange(e.currentTarget.value)} />
        )}
      </fieldset>
      <div className="mt-2 text-sm">
        Preview
        <div
          aria-label="Preview"
          className={`relative mt-1 h-28 w-20 border border-neutral-400 bg-white p-1 text-[8px] ${vertical === 'top' ? 'flex items-start' : 'flex items-end'} ${
            horizontal === 'left' ? 'justify-start' : horizontal === 'right' ? 'justify-end' : 'justify-center'
          }`}
        >
          {problem === null && n > 0 ? batesLabel(settings, 0) : '\u2014'}
        </div>
      </div>
      {reading ? (
        <p role="status" className="mt-2 text-sm text-neutral-700">
          {READING_PAGES}
        </p>
      ) : problem !== null ? (
        <p role="alert" className="mt-2 text-sm text-red-700">
          {problem}
        </p>
      ) : (
        <div className="mt-2 text-sm">
          <p>{stampSummary(batesLabel(settings, 0), batesLabel(settings, n - 1), n)}</p>
          <p className="text-neutral-600">Applied before sealing. Any later edit to a stamp will fail verification.</p>
        </div>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="rounded border border-neutral-300 px-3 py-1.5 text-sm" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="rounded bg-neutral-900 px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50"
          disabled={!canApply}
          aria-busy={busy || reading}
          onClick={() =>
            onApply(
              settings,
              parsed.pages.map((p) => p - 1),
            )
          }
        >
          {busy ? 'Applying\u2026' : reading ? 'Reading the pages\u2026' : 'Apply numbering'}
        </button>
      </div>
    </Modal>
  );
}
