// The "More" pop-up and the page area's context menu. Both close on a choice,
// a click elsewhere or Escape; the pop-up also on a resize of the window.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { MenuEntry } from '../model/menu';

export type { MenuEntry };

function MenuList({ entries, onDone, label }: { entries: MenuEntry[]; onDone: () => void; label: string }) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[role^="menuitem"]:not([disabled])')?.focus();
  }, []);
  const move = (step: number) => {
    const items = [...(list.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[(at + step + items.length) % items.length]?.focus();
  };
  return (
    <div
      ref={list}
      role="menu"
      aria-label={label}
      className="absolute z-40 mt-1 min-w-56 rounded border border-neutral-300 bg-white py-1 text-sm text-neutral-900 shadow-lg"
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          move(event.key === 'ArrowDown' ? 1 : -1);
        }
      }}
    >
      {entries.map((entry) => (
        <button
          key={entry.label}
          type="button"
          role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
          aria-checked={entry.checked}
          disabled={entry.disabled}
          title={entry.title}
          onClick={() => {
            onDone();
            entry.onChoose();
          }}
          className="flex w-full items-center gap-2 px-3 py-1 text-left hover:bg-neutral-100 disabled:text-neutral-400"
        >
          <span aria-hidden="true" className="w-3">
            {entry.checked ? '\u2713' : ''}
          </span>
          {entry.label}
        </button>
      ))}
    </div>
  );
}

/** Closes |close| on a pointer press outside |inside|, on Escape and, when asked, on a resize. */
function useDismiss(open: boolean, inside: React.RefObject<HTMLElement | null>, close: (viaEscape: boolean) => void, onResize: boolean) {
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (!inside.current?.contains(event.target as Node)) close(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        close(true);
      }
    };
    const onWindowResize = () => close(false);
    document.addEventListener('mousedown', onPointer, true);
    document.addEventListener('contextmenu', onPointer, true);
    window.addEventListener('keydown', onKey, true);
    if (onResize) window.addEventListener('resize', onWindowResize);
    return () => {
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('contextmenu', onPointer, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onWindowResize);
    };
  }, [open, inside, close, onResize]);
}

/** |entries| is read when the menu opens, so their enabling follows the selection of that moment. */
export function MoreMenu({ entries }: { entries: () => MenuEntry[] }) {
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const closeRef = useRef((viaEscape: boolean) => {
    setOpen(false);
    if (viaEscape) button.current?.focus();
  });
  useDismiss(open, wrap, closeRef.current, true);
  return (
    <div ref={wrap} className="relative">
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="rounded px-2 py-1 text-sm hover:bg-neutral-200"
      >
        More {'\u25be'}
      </button>
      {open && <MenuList label="More" entries={entries()} onDone={() => setOpen(false)} />}
    </div>
  );
}

export interface ContextMenuProps {
  at: { x: number; y: number } | null;
  entries: MenuEntry[];
  onClose: () => void;
}

export function ContextMenu({ at, entries, onClose }: ContextMenuProps): ReactNode {
  const wrap = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const [close] = useState(() => () => closeRef.current());
  useDismiss(at !== null, wrap, close, false);
  if (at === null) return null;
  return (
    <div ref={wrap} className="fixed z-40" style={{ left: at.x, top: at.y }}>
      <MenuList label="Page" entries={entries} onDone={onClose} />
    </div>
  );
}
