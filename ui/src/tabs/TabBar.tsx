// The strip of open tabs. Tabs select on a click, Enter or Space; the whole
// strip is disabled while the window works on the tab in front, because
// leaving it then could park half-done work. "+" may be held back on its own
// (while an open runs, as the header's Open is).
import type { KeyboardEvent } from 'react';
import type { TabLabel } from './tabs';

export interface TabBarProps {
  tabs: TabLabel[];
  onSelect: (id: number) => void;
  onClose: (id: number) => void;
  onOpen: () => void;
  disabled: boolean;
  /** "+" alone; as |disabled| when not given. */
  openDisabled?: boolean;
}

export function TabBar({ tabs, onSelect, onClose, onOpen, disabled, openDisabled = disabled }: TabBarProps) {
  if (tabs.length === 0) return null;
  const select = (tab: TabLabel) => {
    if (!tab.active && !disabled) onSelect(tab.id);
  };
  const onKey = (tab: TabLabel) => (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      select(tab);
    }
  };
  return (
    <div className="flex items-end gap-1 border-b border-neutral-300 bg-neutral-200 px-2 pt-1">
      <div role="tablist" aria-label="Open documents" aria-disabled={disabled} className="flex min-w-0 flex-1 items-end gap-1 overflow-x-auto">
        {tabs.map((tab) => {
          const name = tab.dirty ? `${tab.label} (unsaved edits)` : tab.label;
          return (
            <div
              key={tab.id}
              role="presentation"
              className={`flex max-w-56 items-center gap-1 rounded-t border border-b-0 px-2 py-1 text-sm ${
                tab.active ? 'border-neutral-300 bg-white' : 'border-transparent bg-neutral-100 hover:bg-neutral-50'
              } ${disabled ? 'opacity-60' : ''}`}
            >
              <button
                type="button"
                role="tab"
                aria-selected={tab.active}
                aria-disabled={disabled}
                aria-label={name}
                title={tab.label}
                onClick={() => select(tab)}
                onKeyDown={onKey(tab)}
                className="flex min-w-0 items-center gap-1"
              >
                {tab.dirty && (
                  <span aria-hidden="true" className="text-amber-600">
                    {'\u25cf'}
                  </span>
                )}
                <span className="truncate">{tab.label}</span>
              </button>
              <button
                type="button"
                aria-label={`Close ${tab.label}`}
                title={`Close ${tab.label}`}
                disabled={disabled}
                onClick={() => onClose(tab.id)}
                className="rounded px-1 text-neutral-500 hover:bg-neutral-200 hover:text-neutral-900 disabled:opacity-50"
              >
                {'\u00d7'}
              </button>
            </div>
          );
        })}
      </div>
      <button
        type="button"
        aria-label="Open another document in a new tab"
        title="Open another document in a new tab"
        disabled={openDisabled}
        onClick={onOpen}
        className="mb-1 rounded px-2 text-lg leading-none text-neutral-600 hover:bg-neutral-300 disabled:opacity-50"
      >
        +
      </button>
    </div>
  );
}
