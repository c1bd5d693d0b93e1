// Find for the active document: the search runs a moment after the last
// change, and a result that arrives after a newer change is dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import { FIND_DELAY_MS, nextIndex, previousIndex } from './findState';
import type { OcrIndex, SearchMatch } from './model';
import { SearchCancelled, searchDocument, searchSource, type SearchOptions, type SearchResult, type SearchSource } from './search';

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
  /** A search for the current query is waiting or running: the count is not known yet. */
  searching: boolean;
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
  const [searching, setSearching] = useState(false);
  const generation = useRef(0);
  // The loaded document the searches of these bytes share; another document lets it go.
  const source = useRef<SearchSource | null>(null);
  const sourceFor = (of: Uint8Array): SearchSource => {
    if (source.current?.bytes !== of) {
      source.current?.dispose();
      source.current = searchSource(of);
    }
    return source.current;
  };
  useEffect(() => () => source.current?.dispose(), []);

  const clear = useCallback(() => {
    setResult(nothingFound);
    setActive(0);
  }, []);

  // Another tab: nothing found in the previous document stays.
  useEffect(() => clear(), [documentKey, clear]);

  useEffect(() => {
    const mine = ++generation.current;
    if (!open || query === '' || bytes === null) {
      setSearching(false);
      clear();
      return;
    }
    setSearching(true);
    // A newer change stops this search between pages rather than letting it read on.
    const control = { cancelled: () => mine !== generation.current };
    const timer = setTimeout(() => {
      const shared = sourceFor(bytes);
      search(bytes, query, options, ocrIndex.size > 0 ? ocrIndex : undefined, shared.open, control).then(
        (found) => {
          if (control.cancelled()) return;
          setSearching(false);
          setResult(found);
          setActive(0);
        },
        (failure: unknown) => {
          if (control.cancelled() || failure instanceof SearchCancelled) return;
          setSearching(false);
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
    searching,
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
