// Autosave of the open document's review session: 1,500 ms after the last
// change of its bytes, regions, annotations, placed signatures, measurements,
// calibration or page selection. Nothing is saved while a restore is offered.
import { useEffect, useRef } from 'react';
import type { TabSnapshot } from '../tabs/document';
import { AUTOSAVE_DELAY_MS, saveReviewSession, sessionRestoreInProgress, windowSessionDeps, type SessionDeps } from './session';

export function useReviewAutosave(
  doc: TabSnapshot | null,
  /** The hash stored under, with the document version it was computed for. */
  onHash: (hash: string, pdf: TabSnapshot['pdf']) => void,
  deps: SessionDeps = windowSessionDeps,
): void {
  // The store's mark goes with each version of the tab: a timer that fires
  // after a save ended its path but before the saved tab is drawn holds the
  // version from before the save, which must not be stored.
  const latest = useRef({ doc, onHash, deps, since: deps.store.mark() });
  latest.current = { doc, onHash, deps, since: deps.store.mark() };
  useEffect(() => {
    if (doc === null) return;
    const timer = setTimeout(() => {
      const { doc: current, onHash: report, deps: using, since } = latest.current;
      if (current === null || sessionRestoreInProgress()) return;
      void saveReviewSession(current, using, null, since).then((hash) => {
        if (hash !== null) report(hash, current.pdf);
      });
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [doc?.pdf, doc?.regions, doc?.annotations, doc?.placedSigs, doc?.measurements, doc?.calibration, doc?.selected]); // eslint-disable-line react-hooks/exhaustive-deps
}
