// Selecting and copying page text: "Select all" selects the text of the pages
// in view (a long document is never drawn whole) and says so for a while.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import { shortcutLabel } from '../dialogs/platformWords';
import type { MenuEntry } from '../model/menu';
import type { DocumentViewHandle } from '../view/DocumentView';

export const SELECTION_NOTE_MS = 5000;

export function selectionHasText(): boolean {
  return (window.getSelection()?.toString() ?? '').trim() !== '';
}

export function useSelection(view: RefObject<DocumentViewHandle | null>, setNote: (text: string | null) => void) {
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const selectAll = useCallback(() => {
    const done = view.current?.selectAllInView();
    if (!done) return;
    const { range, pageCount } = done;
    if (range.first === 1 && range.last === pageCount) return;
    setNote(`Selected text on pages ${range.first}\u2013${range.last} of ${pageCount} (the pages currently in view)`);
    if (noteTimer.current !== null) clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setNote(null), SELECTION_NOTE_MS);
  }, [view, setNote]);
  useEffect(
    () => () => {
      if (noteTimer.current !== null) clearTimeout(noteTimer.current);
    },
    [],
  );

  // A right-click may collapse the page's selection before the context menu
  // opens (the web view moves the caret to the pointer), so "Copy" and
  // "Replace selected text…" would find nothing. The selection as it was when
  // the button went down is kept and put back for the menu.
  const beforeRightClick = useRef<Range | null>(null);
  useEffect(() => {
    const keep = (event: PointerEvent) => {
      if (event.button !== 2) return;
      const selection = window.getSelection();
      beforeRightClick.current = selection !== null && selection.rangeCount > 0 && !selection.isCollapsed ? selection.getRangeAt(0).cloneRange() : null;
    };
    document.addEventListener('pointerdown', keep, true);
    return () => document.removeEventListener('pointerdown', keep, true);
  }, []);
  /** Puts back the selection a right-click collapsed; called as the context menu opens. */
  const keepForContextMenu = useCallback(() => {
    const range = beforeRightClick.current;
    beforeRightClick.current = null;
    const selection = window.getSelection();
    if (range === null || selection === null || selectionHasText()) return;
    selection.removeAllRanges();
    selection.addRange(range);
  }, []);

  const copy = useCallback(() => {
    if (selectionHasText()) document.execCommand('copy');
  }, []);

  /** The entries about the selection, in "More" and the page area's context menu; |replace| is the name lists' entry. */
  const entries = (replace: (hasText: boolean) => MenuEntry): MenuEntry[] => {
    const hasText = selectionHasText();
    return [
      { label: 'Copy', onChoose: copy, disabled: !hasText, title: `Copy (${shortcutLabel('C')})` },
      replace(hasText),
      {
        label: 'Select all text',
        onChoose: selectAll,
        title: `Select all text on the pages currently in view (${shortcutLabel('A')}) \u2014 scroll to select more`,
      },
    ];
  };
  return { selectAll, copy, entries, keepForContextMenu };
}
