// "Redact name list…": names in, matches found, an optional substitute label
// per name, then one verified delivery. Any edit clears what was found, so
// the labels always belong to the search the run will use.
import { useRef, useState } from 'react';
import { Modal } from '../dialogs/Modal';
import type { SearchMatch } from '../find/model';
import type { SearchResult } from '../find/search';
import { countMatchesByTerm, parseTerms, TERM_LIMIT, uniqueMatches } from '../find/terms';
import { labelFor } from './plan';

export interface NameListOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
}

export interface NameListDialogProps {
  busy: boolean;
  onCancel: () => void;
  onSearch: (terms: string[], options: NameListOptions) => Promise<SearchResult>;
  onApply: (matches: SearchMatch[], terms: string[], options: { replacements: Map<string, string>; caseSensitive: boolean }) => void;
}

const toggle = 'rounded px-2 py-0.5 font-mono text-sm hover:bg-neutral-200';
const button = 'rounded px-3 py-1.5 text-sm disabled:opacity-50';

export function NameListDialog({ busy, onCancel, onSearch, onApply }: NameListDialogProps) {
  const [text, setText] = useState('');
  const [options, setOptions] = useState<NameListOptions>({ caseSensitive: false, wholeWord: true });
  const [searching, setSearching] = useState(false);
  const [found, setFound] = useState<{ result: SearchResult; terms: string[] } | null>(null);
  const [replacements, setReplacements] = useState<Map<string, string>>(new Map());
  const { terms, dropped } = parseTerms(text);

  // A search answered after an edit belongs to text no longer shown.
  const generation = useRef(0);
  const cleared = () => {
    generation.current += 1;
    setFound(null);
    setReplacements(new Map());
  };
  const search = () => {
    if (busy || searching || terms.length === 0) return;
    setSearching(true);
    const asked = terms;
    const mine = generation.current;
    void onSearch(asked, options)
      .then((result) => {
        if (mine === generation.current) setFound({ result, terms: asked });
      })
      .finally(() => setSearching(false));
  };

  const matches = found === null ? [] : uniqueMatches(found.result.matches);
  const textCount = matches.filter((m) => m.source === 'text').length;
  const counts = found === null ? null : countMatchesByTerm(found.terms, matches, options.caseSensitive);
  const labelled = found !== null && found.terms.some((t) => labelFor(replacements, t) !== null);
  const skipped = found?.result.skippedPages ?? [];
  const close = () => {
    if (!busy && !searching) onCancel();
  };

  return (
    <Modal
      labelledBy="name-list-title"
      id="name-list"
      onClose={close}
      panelClassName="w-full max-w-xl rounded-lg bg-white p-6 text-neutral-900 shadow-xl outline-none"
    >
      <h2 id="name-list-title" className="text-lg font-semibold">
        Redact name list
      </h2>
      <p className="mt-1 text-sm text-neutral-600">
        Enter one name per line (commas also work). Names are treated as literal text. After finding matches you can give each name an optional substitute label
        — the mapping is written into the audit log.
      </p>
      <textarea
        aria-label="Names to redact"
        placeholder="One name per line"
        className="mt-3 h-28 w-full rounded border border-neutral-300 px-2 py-1 text-sm"
        value={text}
        onChange={(event) => {
          setText(event.currentTarget.value);
          cleared();
        }}
      />
      <div className="mt-2 flex items-center gap-2">
        {(
          [
            ['caseSensitive', 'Aa', 'Match case'],
            ['wholeWord', 'W', 'Whole word'],
          ] as const
        ).map(([name, label, title]) => (
          <button
            key={name}
            type="button"
            className={`${toggle} ${options[name] ? 'bg-neutral-300' : ''}`}
            title={title}
            aria-label={title}
            aria-pressed={options[name]}
            onClick={() => {
              setOptions((o) => ({ ...o, [name]: !o[name] }));
              cleared();
            }}
          >
            {label}
          </button>
        ))}
        <button type="button" className={`${button} ml-auto border border-neutral-300`} disabled={busy || searching || terms.length === 0} onClick={search}>
          {searching ? 'Finding…' : 'Find matches'}
        </button>
      </div>
      {dropped > 0 && (
        <p className="mt-2 text-xs text-amber-700">
          Only the first {TERM_LIMIT} unique terms are searched; {dropped} term(s) were not included.
        </p>
      )}
      {found !== null &&
        (found.result.error !== undefined ? (
          <p role="alert" className="mt-3 text-sm text-red-700">
            {found.result.error}
          </p>
        ) : (
          <ul className="mt-3 max-h-64 space-y-2 overflow-auto text-sm" aria-label="Matches per name">
            {found.terms.map((term) => {
              const { text: k, ocr } = counts?.get(term) ?? { text: 0, ocr: 0 };
              const label = replacements.get(term) ?? '';
              return (
                <li key={term}>
                  <div>{k > 0 ? `${term} — ${k} removable` : ocr > 0 ? `${term} — 0 removable` : `${term} — no matches`}</div>
                  {ocr > 0 && (
                    <div className="text-xs text-amber-700">+ {ocr} via OCR (image text — not removed; verified removal only covers born-digital text)</div>
                  )}
                  <input
                    aria-label={`Replace ${term} with`}
                    placeholder="(optional — e.g. Person A)"
                    maxLength={64}
                    className="mt-1 w-64 rounded border border-neutral-300 px-2 py-0.5"
                    value={label}
                    onChange={(event) => {
                      const value = event.currentTarget.value;
                      setReplacements((r) => new Map(r).set(term, value));
                    }}
                  />
                  {ocr > 0 && label.trim() !== '' && (
                    <div className="text-xs text-red-700">
                      A substitute label must apply to every occurrence — this term has {ocr} image-text occurrence(s) that cannot be labelled, so the run will
                      be refused.
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        ))}
      {skipped.length > 0 && (
        <p className="mt-2 text-xs text-amber-700">
          ⚠ {skipped.length} rotated page(s) skipped ({skipped.map((p) => p + 1).join(', ')}). Redact those manually.
        </p>
      )}
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" className={`${button} border border-neutral-300`} onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          className={`${button} bg-red-700 font-medium text-white`}
          disabled={busy || textCount === 0}
          onClick={() => found !== null && onApply(matches, found.terms, { replacements, caseSensitive: options.caseSensitive })}
        >
          {busy ? 'Redacting…' : `${labelled ? 'Replace' : 'Redact'} ${textCount} occurrence(s) & verify`}
        </button>
      </div>
    </Modal>
  );
}
