// How the window ends: the unsaved flag the core holds exit requests back by,
// and the questions about pending work before the window closes, the program
// quits or restarts after an update.
import { useCallback, useEffect, useMemo, useRef, type RefObject } from 'react';
import { setUnsavedState } from '../bridge/core';
import { destroyWindow, exitProcess, onCloseRequested, onQuitRequested } from '../bridge/shell';
import { restartProgram } from '../bridge/updates';
import { askDiscardAll, confirmCloseWithSave } from '../dialogs/messages';
import { discardSessionsOf } from '../review/session';
import { mayLeave, unsavedFlag } from '../tabs/leave';
import { anyPending, pendingCount, type TabsState } from '../tabs/tabs';
import type { TabSnapshot } from '../tabs/document';
import { useShellEvent } from './useShellEvent';

/** Every document of the window: the one in front and the parked ones. */
const documentsOf = (tabs: TabsState): TabSnapshot[] => [...(tabs.active === null ? [] : [tabs.active]), ...tabs.parked.values()];

// The shell's payload-less events, in the shape the hook listens with.
const closeRequested = (handler: (payload: null) => void) => onCloseRequested(() => handler(null));
const quitRequested = (handler: (payload: null) => void) => onQuitRequested(() => handler(null));

export interface WindowExitDeps {
  tabs: TabsState;
  tabsRef: RefObject<TabsState>;
  /** A running folder run counts as unsaved: quitting mid-file would leave an output without its record row. */
  runsRunning: boolean;
  /** Asks about running folder runs; true when the window may go. */
  mayLeaveRuns: () => Promise<boolean>;
  save: () => Promise<boolean>;
}

export function useWindowExit({ tabs, tabsRef, runsRunning, mayLeaveRuns, save }: WindowExitDeps) {
  // The core holds back exit requests while anything is unsaved.
  const tellUnsaved = useMemo(() => unsavedFlag((unsaved) => void setUnsavedState(unsaved)), []);
  const pending = pendingCount(tabs);
  useEffect(
    () => tellUnsaved(anyPending({ active: pending.active, parked: pending.parked }) || runsRunning),
    [tellUnsaved, pending.active, pending.parked, runsRunning],
  );

  const runsRef = useRef(mayLeaveRuns);
  runsRef.current = mayLeaveRuns;
  const leaving = useRef(false);
  // Discarding is the person's choice to let the work go: the review
  // sessions that would offer it back at the next start go with it.
  const mayLeaveNow = useCallback(
    () =>
      mayLeave(pendingCount(tabsRef.current), {
        askDiscardAll: (n) => askDiscardAll(n, () => discardSessionsOf(documentsOf(tabsRef.current))),
        confirmCloseWithSave: () =>
          confirmCloseWithSave(save, async () => {
            const active = tabsRef.current.active;
            if (active !== null) await discardSessionsOf([active]);
          }),
      }),
    [save, tabsRef],
  );
  const leave = useCallback(
    async (end: () => Promise<void>) => {
      if (leaving.current) return;
      leaving.current = true;
      try {
        if ((await runsRef.current()) && (await mayLeaveNow())) await end();
      } catch (error) {
        console.warn('the window could not close:', error);
      } finally {
        leaving.current = false;
      }
    },
    [mayLeaveNow],
  );
  const quit = useCallback(() => void leave(() => exitProcess(0)), [leave]);
  // A restart after an update asks about pending work as quitting does.
  const restart = useCallback(() => void leave(restartProgram), [leave]);
  useShellEvent(closeRequested, () => void leave(destroyWindow));
  useShellEvent(quitRequested, quit);
  return { quit, restart };
}
