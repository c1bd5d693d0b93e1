// The current page, editable: digits only; Enter goes there, Escape abandons.
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';

export interface PageBoxProps {
  currentPage: number;
  pageCount: number;
  onGo: (page: number) => void;
}

export function PageBox({ currentPage, pageCount, onGo }: PageBoxProps) {
  const [draft, setDraft] = useState<string | null>(null);
  // A click focuses on its press and would put the caret down on its release,
  // undoing the selection: typed digits would then be added to the number.
  const justClicked = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  // After Enter the box keeps the focus and shows the page gone to; its number
  // stays selected (also when the view reports the new page a moment later),
  // so digits typed next replace it instead of being added to it.
  const shown = draft ?? String(currentPage);
  useLayoutEffect(() => {
    const el = input.current;
    if (draft === null && el !== null && document.activeElement === el) el.select();
  }, [draft, shown]);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (draft !== null && draft !== '') onGo(Number(draft));
      setDraft(null);
    } else if (event.key === 'Escape') {
      // Abandoning the edit is all Escape does here.
      event.stopPropagation();
      setDraft(null);
      event.currentTarget.blur();
    }
  };
  return (
    <span className="flex items-center gap-1 text-sm">
      <input
        ref={input}
        aria-label="Page number"
        inputMode="numeric"
        className="w-12 rounded border border-neutral-300 px-1 text-right"
        value={shown}
        // Focus alone starts no edit: until a digit is typed the box follows
        // the page in view (the document may be scrolled meanwhile), and
        // Enter with nothing typed stays where the view is.
        onFocus={(event) => event.currentTarget.select()}
        // Every click selects the number, also one on the box that already has
        // the focus: a click puts the caret down on its release, and digits
        // typed then would be added to the number.
        onMouseDown={() => {
          justClicked.current = true;
        }}
        onMouseUp={(event) => {
          if (!justClicked.current) return;
          justClicked.current = false;
          event.preventDefault();
          event.currentTarget.select();
        }}
        onBlur={() => {
          justClicked.current = false;
          setDraft(null);
        }}
        onChange={(event) => setDraft(event.currentTarget.value.replace(/[^0-9]/g, ''))}
        onKeyDown={onKeyDown}
      />
      <span className="text-neutral-600">/ {pageCount}</span>
    </span>
  );
}
