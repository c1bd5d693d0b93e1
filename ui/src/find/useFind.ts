// Find for the active document: the search runs a moment after the last
// change, and a result that arrives after a newer change is dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import { FIND_DELAY_MS, nextIndex, previousIndex } from './findState';
import type { OcrIndex, SearchMatch } from './model';
import { searchDocument, type SearchOptions, type SearchResult } from './search';

export type OptionName = keyof SearchOptions;

export interface FindInputs {
  /** The active document's bytes; null without a document. */
  bytes: Uint8Array | null;
  /** Changes whenever another tab becomes active. */
  documentKey: string | null;
  ocrIndex: OcrIndex;
  search?: typeof searchDocument;
}

export interface FindState {
  open: boolean;
  query: string;
  options: SearchOptions;
  matches: SearchMatch[];
  error: string | null;
  skippedPages: number[];
  unplacedMatches: number;
  active: number;
  activeMatch: SearchMatch | null;
  openFind(): void;
  close(): void;
  setQuery(query: string): void;
  toggleOption(name: OptionName): void;
  next(): void;
  previous(): void;
}

const noOptions: SearchOptions = { caseSensitive: false, wholeWord: false, regex: false };
const nothingFound: SearchResult = { matches: [], skippedPages: [], unplacedMatches: 0 };

export function useFind({ bytes, documentKey, ocrIndex, search = searchDocument }: FindInputs): FindState {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [options, setOptions] = useState(noOptions);
  const [result, setResult] = useState<SearchResult>(nothingFound);
  const [active, setActive] = useState(0);
  const generation = useRef(0);

  const clear = useCallback(() => {
    setResult(nothingFound);
    setActive(0);
  }, []);

  // Another tab: nothing found in the previous document stays.
  useEffect(() => clear(), [documentKey, clear]);

  useEffect(() => {
    const mine = ++generation.current;
    if (!open || query === '' || bytes === null) {
      clear();
      return;
    }
    const timer = setTimeout(() => {
      search(bytes, query, options, ocrIndex.size > 0 ? ocrIndex : undefined).then(
        (found) => {
          if (mine !== generation.current) return;
          setResult(found);
          setActive(0);
        },
        (failure: unknown) => {
          if (mine !== generation.current) return;
          setResult({ ...nothingFound, error: failure instanceof Error ? failure.message : String(failure) });
          setActive(0);
        },
      );
    }, FIND_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, query, options, ocrIndex, bytes, search, clear]);

  const count = result.matches.length;
  return {
    open,
    query,
    options,
    matches: result.matches,
    error: result.error ?? null,
    skippedPages: result.skippedPages,
    unplacedMatches: result.unplacedMatches,
    active,
    activeMatch: result.matches[active] ?? null,
    openFind: () => {
      if (bytes !== null) setOpen(true);
    },
    close: () => setOpen(false),
    setQuery,
    toggleOption: (name) => setOptions((current) => ({ ...current, [name]: !current[name] })),
    next: () => setActive((i) => nextIndex(i, count)),
    previous: () => setActive((i) => previousIndex(i, count)),
  };
}
