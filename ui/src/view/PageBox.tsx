// The current page, editable: digits only; Enter goes there, Escape abandons.
import { useRef, useState, type KeyboardEvent } from 'react';

export interface PageBoxProps {
  currentPage: number;
  pageCount: number;
  onGo: (page: number) => void;
}

export function PageBox({ currentPage, pageCount, onGo }: PageBoxProps) {
  const [draft, setDraft] = useState<string | null>(null);
  // A click focuses on its press and would put the caret down on its release,
  // undoing the selection: typed digits would then be added to the number.
  const justFocused = useRef(false);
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
        aria-label="Page number"
        inputMode="numeric"
        className="w-12 rounded border border-neutral-300 px-1 text-right"
        value={draft ?? String(currentPage)}
        onFocus={(event) => {
          justFocused.current = true;
          setDraft(String(currentPage));
          event.currentTarget.select();
        }}
        onMouseUp={(event) => {
          if (!justFocused.current) return;
          justFocused.current = false;
          event.preventDefault();
          event.currentTarget.select();
        }}
        onKeyUp={() => {
          justFocused.current = false;
        }}
        onBlur={() => {
          justFocused.current = false;
          setDraft(null);
        }}
        onChange={(event) => setDraft(event.currentTarget.value.replace(/[^0-9]/g, ''))}
        onKeyDown={onKeyDown}
      />
      <span className="text-neutral-600">/ {pageCount}</span>
    </span>
  );
}
