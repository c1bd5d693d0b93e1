// The review of detected personal data: each value with its exemption code,
// checked values removed and verified through Apply & verify.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import { CodeSelect } from '../find/CodeSelect';
import type { ExemptionCode } from '../find/reasonCodes';
import { defaultCodeFor } from '../find/piiPatterns';
import { unreadPagesNotice, type PiiHit, type PiiMatch } from './pii';

export interface PiiReviewDialogProps {
  matches: readonly PiiMatch[];
  skippedPages: readonly number[];
  /** Detections the page model could not place, to redact by hand. */
  unplaced?: ReadonlyArray<PiiHit & { page: number }>;
  /** Scanned pages whose text nobody has read: not searched. */
  unreadPages?: readonly number[];
  busy: boolean;
  codes: readonly ExemptionCode[];
  onCancel(): void;
  onApply(chosen: PiiMatch[], codes: Map<string, string | null>): void;
  onManageCodes(): void;
}

const button = 'rounded border border-neutral-400 bg-white px-2 py-0.5 text-sm hover:bg-neutral-100 disabled:opacity-50';
const link = 'text-sm text-blue-700 underline';

// A code's label can be far wider than the dialog ("FOI s 33 — national
// security / …"): the selects shrink with the dialog and cut the label
// they show, never the dialog's edge.
const CODE_SELECT = 'min-w-0 truncate rounded border border-neutral-300 bg-white px-1 py-0.5 text-sm';

export function PiiReviewDialog(props: PiiReviewDialogProps) {
  const { matches, busy, codes } = props;
  const known = (code: string | null) => (code !== null && codes.some((c) => c.id === code) ? code : null);
  const [checked, setChecked] = useState<Set<string>>(() => new Set(matches.map((m) => m.id)));
  const [chosenCodes, setChosenCodes] = useState<Map<string, string | null>>(() => new Map(matches.map((m) => [m.id, known(defaultCodeFor(m.label))])));
  const [allCode, setAllCode] = useState<string | null>(null);
  const n = matches.length;
  const k = matches.filter((m) => checked.has(m.id)).length;
  const allChecked = n > 0 && k === n;
  const pages = [...new Set(matches.map((m) => m.page))].sort((a, b) => a - b);
  const close = () => {
    if (!busy) props.onCancel();
  };
  const unplaced = props.unplaced ?? [];
  return (
    <Modal
      labelledBy="autoredact-review-title"
      id="autoredact-review"
      onClose={close}
      panelClassName="flex max-h-[90vh] w-full max-w-2xl flex-col rounded-lg bg-white p-5 shadow-xl outline-none"
    >
      <h2 id="autoredact-review-title" className="text-lg font-semibold">
        Redact personal info {'\u2014'} review
      </h2>
      <p className="mt-1 text-sm">
        {n} {n === 1 ? 'match' : 'matches'} detected (emails, SSNs, cards, phones). Uncheck anything to keep. Selected items are removed and verified, with an
        audit log.
      </p>
      {n > 0 && (
        <div className="mt-2 flex flex-wrap items-center gap-3 text-sm">
          <button type="button" className={link} onClick={() => setChecked(allChecked ? new Set() : new Set(matches.map((m) => m.id)))}>
            {allChecked ? 'Deselect all' : 'Select all'}
          </button>
          <span>{k} selected</span>
          <span>Default code for all:</span>
          <CodeSelect
            label="Default exemption code for all matches"
            className={`${CODE_SELECT} max-w-full`}
            codes={codes}
            value={allCode}
            onChange={(code) => {
              setAllCode(code);
              setChosenCodes(new Map(matches.map((m) => [m.id, code])));
            }}
          />
          <button type="button" className={link} onClick={props.onManageCodes}>
            Manage codes{'\u2026'}
          </button>
        </div>
      )}
      <div className="mt-2 min-h-0 flex-1 overflow-auto">
        {n === 0 ? (
          <p className="text-sm">No personal info detected.</p>
        ) : (
          pages.map((page) => (
            <section key={page} aria-label={`Page ${page + 1}`}>
              <h3 className="mt-2 text-sm font-semibold">Page {page + 1}</h3>
              <ul>
                {matches
                  .filter((m) => m.page === page)
                  .map((m) => (
                    <li key={m.id} className="flex min-w-0 items-center gap-2 text-sm">
                      <input
                        type="checkbox"
                        aria-label={m.value}
                        checked={checked.has(m.id)}
                        onChange={() =>
                          setChecked((s) => {
                            const next = new Set(s);
                            if (!next.delete(m.id)) next.add(m.id);
                            return next;
                          })
                        }
                      />
                      <span className="min-w-0 break-all">{m.value}</span>
                      <span className="shrink-0 rounded bg-amber-100 px-1 text-xs">{m.label}</span>
                      <CodeSelect
                        label={`Exemption code for ${m.value}`}
                        className={`${CODE_SELECT} ml-auto max-w-[50%]`}
                        codes={codes}
                        value={chosenCodes.get(m.id) ?? null}
                        disabled={!checked.has(m.id)}
                        onChange={(code) => setChosenCodes((c) => new Map(c).set(m.id, code))}
                      />
                    </li>
                  ))}
              </ul>
            </section>
          ))
        )}
      </div>
      {unplaced.length > 0 && (
        <div className="mt-2 text-sm text-amber-800">
          <p>
            {'\u26a0'} Not placed on the page {'\u2014'} redact these by hand with the Redact tool:
          </p>
          <ul>
            {unplaced.map((u) => (
              <li key={`${u.page}:${u.start}`}>
                Page {u.page + 1}: {u.value} ({u.label})
              </li>
            ))}
          </ul>
        </div>
      )}
      {(props.unreadPages ?? []).length > 0 && (
        <p className="mt-2 text-sm text-amber-800">
          {'\u26a0'} {unreadPagesNotice(props.unreadPages!)}
        </p>
      )}
      {props.skippedPages.length > 0 && (
        <p className="mt-2 text-sm text-amber-800">
          {'\u26a0'} {props.skippedPages.length} rotated page(s) skipped ({props.skippedPages.map((p) => p + 1).join(', ')}) {'\u2014'} auto-detection doesn't
          handle rotation yet. Redact those manually.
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
          onClick={() =>
            props.onApply(
              matches.filter((m) => checked.has(m.id)),
              chosenCodes,
            )
          }
        >
          {busy ? 'Redacting\u2026' : `Redact ${k} & verify`}
        </button>
      </div>
    </Modal>
  );
}
