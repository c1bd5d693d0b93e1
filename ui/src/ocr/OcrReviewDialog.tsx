// The review of a scan's words: what was read, page by page, the likely
// personal data preselected, corrections, selection by token, and the words
// to mark for redaction.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import type { OcrWord } from '../find/model';
import { CORRECTION_LIMIT, findOcrToken, validateCorrection } from './review';

export interface OcrReviewDialogProps {
  words: readonly OcrWord[];
  bornDigitalPages: readonly number[];
  rotatedPages: readonly number[];
  renderFailedPages: readonly number[];
  preselect: ReadonlySet<string>;
  labels: ReadonlyMap<string, string>;
  busy: boolean;
  onCancel(): void;
  onConfirm(chosen: OcrWord[]): void;
  onCorrect(id: string, input: string): void;
}

const plural = (n: number, one: string, many = `${one}s`) => (n === 1 ? one : many);
const list = (pages: readonly number[]) => pages.map((p) => p + 1).join(', ');
const link = 'text-sm text-blue-700 underline disabled:opacity-50';
const button = 'rounded border border-neutral-400 bg-white px-2 py-0.5 text-sm hover:bg-neutral-100 disabled:opacity-50';

function Fix({ word, onSave, onCancel }: { word: OcrWord; onSave(input: string): void; onCancel(): void }) {
  const [input, setInput] = useState(word.text);
  const [error, setError] = useState<string | null>(null);
  const save = () => {
    const check = validateCorrection(word, input);
    if (!check.valid) return setError(check.reason);
    if (check.unchanged) return onCancel();
    onSave(input);
  };
  return (
    <div className="ml-6 flex flex-col gap-1">
      <div className="flex gap-2">
        <input
          aria-label={`Corrected text for "${word.machineText ?? word.text}"`}
          maxLength={CORRECTION_LIMIT}
          value={input}
          autoFocus
          className="rounded border border-neutral-300 px-1"
          onChange={(event) => setInput(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') save();
            if (event.key === 'Escape') {
              event.stopPropagation();
              onCancel();
            }
          }}
        />
        <button type="button" className={button} onClick={save}>
          Save
        </button>
        <button type="button" className={button} onClick={onCancel}>
          Cancel
        </button>
      </div>
      {error !== null && <p className="text-sm text-red-700">{error}</p>}
    </div>
  );
}

export function OcrReviewDialog(props: OcrReviewDialogProps) {
  const { words, busy } = props;
  const [checked, setChecked] = useState<Set<string>>(() => new Set(props.preselect.size > 0 ? props.preselect : words.map((w) => w.id)));
  const [token, setToken] = useState('');
  const [tokenNote, setTokenNote] = useState<string | null>(null);
  const [fixing, setFixing] = useState<string | null>(null);
  const pages = [...new Set(words.map((w) => w.page))].sort((a, b) => a - b);
  const corrected = words.filter((w) => w.corrected).length;
  const allChecked = words.length > 0 && words.every((w) => checked.has(w.id));
  const k = words.filter((w) => checked.has(w.id)).length;
  const toggle = (id: string) =>
    setChecked((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const selectToken = () => {
    const input = token.trim();
    if (busy || input.length < 2) return;
    const ids = findOcrToken(words, input);
    if (ids.length === 0) return setTokenNote(`No occurrences of "${input}" found.`);
    setChecked((s) => new Set([...s, ...ids]));
    setTokenNote(`Selected ${ids.length} ${plural(ids.length, 'occurrence')} of "${input}".`);
    setToken('');
  };
  const close = () => {
    if (!busy) props.onCancel();
  };
  return (
    <Modal
      labelledBy="ocr-review-title"
      id="ocr-review"
      onClose={close}
      // A height of its own, whatever the list holds: a row opening to fix a
      // word, a note appearing, or anything laid out anew above the buttons
      // changes what the list shows, never where Cancel and Mark stand, so a
      // click is never moved off them between press and release.
      panelClassName="flex h-[min(90vh,44rem)] w-full max-w-2xl flex-col rounded-lg bg-white p-5 shadow-xl outline-none"
    >
      <h2 id="ocr-review-title" className="text-lg font-semibold">
        Scanned text (OCR) {'\u2014'} review
      </h2>
      <p className="mt-1 text-sm">
        {words.length} {plural(words.length, 'word')} read from scanned {pages.length === 1 ? 'page' : 'pages'}.{' '}
        {props.preselect.size > 0
          ? `${props.preselect.size} likely-sensitive ${plural(props.preselect.size, 'item')} pre-selected \u2014 review and adjust.`
          : 'Check the ones to mark for redaction.'}
      </p>
      <p className="mt-2 rounded bg-amber-50 p-2 text-sm text-amber-900">
        <strong>{'\u26a0'} OCR detection is best-effort: it may miss text, so a clean result is not a guarantee that nothing remains.</strong>{' '}
        <em>
          What you confirm becomes a redaction region you apply with Apply &amp; verify; it removes only the covered area of the scan (not the whole page) and
          is independently re-checked by re-OCR {'\u2014'} if a redacted word is still readable, you'll get a warning.
        </em>
      </p>
      {corrected > 0 && (
        <p className="mt-2 text-sm">
          {'\u270e'} You corrected {corrected} {plural(corrected, 'word')}. Corrected text is human-asserted, not machine-verified: it is recorded in the audit
          report as OCR_CORRECTED, separately from what OCR read, and it does not become eligible for Replace all or name-list removal.
        </p>
      )}
      {props.renderFailedPages.length > 0 && (
        <p className="mt-2 text-sm text-red-800">
          {'\u26a0'} Page(s) {list(props.renderFailedPages)} could not be read (the page image could not be rendered). They were not scanned. Nothing on them is
          covered by this review.
        </p>
      )}
      {words.length > 0 && (
        // A group of its own rather than a fieldset: WebKit lays a bordered
        // fieldset's legend out anew at the first click in the dialog, and the
        // dialog, centred, moved its buttons from under that click.
        <div role="group" aria-labelledby="ocr-token-title" className="mt-2 rounded border border-neutral-300 p-2 text-sm">
          <p id="ocr-token-title" className="mb-1">
            Advanced {'\u2014'} redact a name/word everywhere it appears
          </p>
          <div className="flex gap-2">
            <input
              aria-label="Name or word to select everywhere"
              placeholder="e.g. Jane Doe"
              value={token}
              className="flex-1 rounded border border-neutral-300 px-1"
              onChange={(event) => setToken(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') selectToken();
              }}
            />
            <button type="button" className={button} disabled={busy || token.trim().length < 2} onClick={selectToken}>
              Select all
            </button>
          </div>
          {tokenNote !== null && <p className="mt-1">{tokenNote}</p>}
        </div>
      )}
      <div className="mt-2 flex items-center gap-3">
        {words.length > 0 && (
          <button type="button" className={link} onClick={() => setChecked(allChecked ? new Set() : new Set(words.map((w) => w.id)))}>
            {allChecked ? 'Deselect all' : 'Select all'}
          </button>
        )}
        <span className="text-sm">{k} selected</span>
      </div>
      <div className="mt-1 min-h-0 flex-1 overflow-auto">
        {words.length === 0 ? (
          <p className="text-sm">
            {props.renderFailedPages.length > 0 ? `No page could be read (${list(props.renderFailedPages)}).` : 'No text recognized on the scanned page(s).'}
          </p>
        ) : (
          pages.map((page) => (
            <section key={page} aria-label={`Page ${page + 1}`}>
              <h3 className="mt-2 text-sm font-semibold">Page {page + 1}</h3>
              <ul>
                {words
                  .filter((w) => w.page === page)
                  .map((w) => (
                    <li key={w.id} className="text-sm">
                      <div className="flex items-center gap-2">
                        <input type="checkbox" aria-label={w.text} checked={checked.has(w.id)} onChange={() => toggle(w.id)} />
                        <span>{w.text}</span>
                        {w.corrected && (
                          <>
                            <span className="rounded bg-blue-100 px-1 text-xs" title={`You corrected this. OCR read "${w.machineText ?? ''}".`}>
                              corrected
                            </span>
                            <s className="text-neutral-500">{w.machineText}</s>
                          </>
                        )}
                        {props.labels.has(w.id) && <span className="rounded bg-amber-100 px-1 text-xs">{props.labels.get(w.id)}</span>}
                        <span className="text-xs text-neutral-500">{Math.round(w.confidence)}%</span>
                        <button
                          type="button"
                          className={link}
                          title="Fix what OCR read here"
                          aria-label={`Fix the text OCR read as "${w.text}" on page ${page + 1}`}
                          onClick={() => setFixing(w.id)}
                        >
                          Fix
                        </button>
                      </div>
                      {fixing === w.id && (
                        <Fix
                          word={w}
                          onCancel={() => setFixing(null)}
                          onSave={(input) => {
                            props.onCorrect(w.id, input);
                            setFixing(null);
                          }}
                        />
                      )}
                    </li>
                  ))}
              </ul>
            </section>
          ))
        )}
      </div>
      {props.bornDigitalPages.length > 0 && (
        <p className="mt-2 text-sm text-neutral-600">
          {props.bornDigitalPages.length} page(s) already have a text layer and were skipped {'\u2014'} use Find or Redact emails there.
        </p>
      )}
      {props.rotatedPages.length > 0 && (
        <p className="mt-1 text-sm text-amber-800">
          {'\u26a0'} {props.rotatedPages.length} page(s) could not be scanned ({list(props.rotatedPages)}) {'\u2014'} the page rotation is not a multiple of 90
          {'\u00b0'}, so a redaction box cannot be placed reliably. Review these pages by hand.
        </p>
      )}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className={button} onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          className="rounded bg-red-600 px-3 py-0.5 text-sm font-semibold text-white disabled:opacity-50"
          disabled={busy || k === 0}
          onClick={() => props.onConfirm(words.filter((w) => checked.has(w.id)))}
        >
          Mark {k} for redaction
        </button>
      </div>
    </Modal>
  );
}
