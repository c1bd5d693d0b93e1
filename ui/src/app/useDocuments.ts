// The documents of the window: the tabs, the one routine every way of opening
// ends in, and switching and closing tabs. A saved review of exactly the bytes
// opened comes back into the tab the open made; the document a switch leaves
// saves its review first.
import { useCallback, useRef, useState, type RefObject } from 'react';
import { confirmInShell } from '../dialogs/messages';
import { hasOwnAnnotations, readOwnAnnotations } from '../edit/annotationPdf';
import { withDocumentChange } from '../open/tabsFor';
import { useOpener } from '../open/useOpener';
import { offerSessionRestore, saveReviewSession, withRestoredWork } from '../review/session';
import type { TabSnapshot } from '../tabs/document';
import { stepHistory, type HistoryStep } from '../tabs/history';
import { closeStep, discardQuestion, markCloseRequested, removeTab, switchTab, withActiveChange, type TabsState } from '../tabs/tabs';
import { settled } from './useZoom';

/** The tabs as state, with the copy read by answers that arrive between renders. */
export function useTabsState(initialTabs: TabsState) {
  const [tabs, setTabs] = useState<TabsState>(initialTabs);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const updateActive = useCallback((change: (doc: TabSnapshot) => Partial<TabSnapshot>, forTab?: number | null) => {
    setTabs((s) => withActiveChange(s, change, forTab));
  }, []);
  return { tabs, setTabs, tabsRef, updateActive };
}

export type TabsHold = ReturnType<typeof useTabsState>;

export interface DocumentsDeps {
  tabs: TabsHold;
  /** An editing or output operation is running; the ref for answers between renders. */
  working: boolean;
  workingRef: RefObject<boolean>;
  /** The zoom step still waiting on the document in front, taken so it stays with that document. */
  takeZoom: () => number | null;
  /** Resets what belongs to the document in front (tool, notes, menus) when another comes forward. */
  onShow: () => void;
  showError: (title: string, text: string) => void;
  /** A saved review came back with something to say. */
  onRestoreWarning: (text: string) => void;
}

export function useDocuments({ tabs: { setTabs, tabsRef }, working, workingRef, takeZoom, onShow, showError, onRestoreWarning }: DocumentsDeps) {
  const [restored, setRestored] = useState(false);
  const [opening, setOpening] = useState(false);
  const [openingStatus, setOpeningStatus] = useState<string | null>(null);
  const busy = opening || working;

  const showDocument = useCallback(
    (next: TabsState | ((s: TabsState) => TabsState), wasRestored: boolean) => {
      setTabs(next);
      setRestored(wasRestored);
      onShow();
    },
    [setTabs, onShow],
  );

  // An open looks at the tabs with any waiting zoom step already applied, so
  // the document it parks keeps that step.
  const opened = useOpener({
    tabs: () => {
      const z = takeZoom();
      if (z !== null) setTabs((tabsRef.current = settled(tabsRef.current, z)));
      return tabsRef.current;
    },
    show: (next, wasRestored) => {
      tabsRef.current = next;
      showDocument(next, wasRestored);
    },
    setOpening,
    working: () => workingRef.current,
    openingStatus: setOpeningStatus,
    showError,
    review: {
      readOwnAnnotations,
      // The saved review of exactly these bytes comes back into the tab the open made.
      // The tabs the opener reads next must hold it at once: a Check tab opened right
      // after the restore would otherwise be made from the tabs without it, and drop it.
      offerSessionRestore: async (bytes, path) => {
        const offer = await offerSessionRestore({ path, bytes });
        setTabs((tabsRef.current = withDocumentChange(tabsRef.current, path, (doc) => withRestoredWork(doc, offer))));
        if (offer.warning !== null) onRestoreWarning(offer.warning);
      },
    },
  });
  const { opener, dropBackground } = opened;

  const pickAndOpen = useCallback(() => {
    if (opening) return;
    void opener.openViaPicker();
  }, [opening, opener]);

  const selectTab = useCallback(
    (id: number) => {
      if (busy || id === tabsRef.current.activeId) return;
      const leftDoc = tabsRef.current.active;
      const switched = switchTab(settled(tabsRef.current, takeZoom()), id, { busy });
      if (switched === null) return;
      if (leftDoc !== null) void saveReviewSession(leftDoc, undefined, leftDoc.sourceHash);
      showDocument(switched.state, switched.restored !== null);
    },
    [busy, showDocument, takeZoom, tabsRef],
  );

  const closeTab = useCallback(
    (id: number, force = false) => {
      const state = tabsRef.current;
      const step = closeStep(state, id, busy, force);
      if (step.kind === 'ignore') return;
      if (step.kind === 'stop-run') {
        step.batch.cancel?.();
        setTabs(markCloseRequested(state, id));
        return;
      }
      const remove = (path: string | null) => {
        const now = tabsRef.current;
        if (!now.order.includes(id)) return;
        if (path !== null) dropBackground(path);
        if (id !== now.activeId) return setTabs((tabsRef.current = removeTab(now, id).state));
        const closed = removeTab(settled(now, takeZoom()), id);
        tabsRef.current = closed.state;
        showDocument(closed.state, closed.restored !== null);
      };
      if (step.kind === 'ask') void confirmInShell(discardQuestion(step.fileName)).then((yes) => yes && remove(step.path));
      else remove(step.path);
    },
    [busy, showDocument, dropBackground, takeZoom, tabsRef, setTabs],
  );

  return { restored, opening, openingStatus, busy, showDocument, opened, opener, pickAndOpen, selectTab, closeTab };
}

/** Undo and redo on the document in front, one step at a time. */
export function useHistoryStep({ tabsRef, updateActive }: TabsHold) {
  const stepping = useRef(false);
  return useCallback(
    async (step: HistoryStep) => {
      const doc = tabsRef.current.active;
      if (doc === null || stepping.current) return;
      stepping.current = true;
      try {
        const next = await stepHistory(doc, step, hasOwnAnnotations);
        if (next !== null) updateActive((now) => (now === doc ? next : {}));
      } finally {
        stepping.current = false;
      }
    },
    [tabsRef, updateActive],
  );
}
