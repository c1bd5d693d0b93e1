import { findCounter, findFieldKey } from './findState';
import type { OptionName } from './useFind';
import type { SearchOptions } from './search';

export interface FindBarProps {
  query: string;
  onQueryChange: (query: string) => void;
  options: SearchOptions;
  onToggleOption: (name: OptionName) => void;
  matchCount: number;
  /** A search is waiting or running. */
  searching?: boolean;
  activeIndex: number;
  onPrev: () => void;
  onNext: () => void;
  error: string | null;
  note: string | null;
  onClose: () => void;
}

const TOGGLES: ReadonlyArray<{ name: OptionName; text: string; title: string }> = [
  { name: 'caseSensitive', text: 'Aa', title: 'Match case' },
  { name: 'wholeWord', text: 'W', title: 'Whole word' },
  { name: 'regex', text: '.*', title: 'Regular expression' },
];

const iconButton = 'rounded px-2 py-0.5 text-sm hover:bg-neutral-200 disabled:opacity-40';

export function FindBar(props: FindBarProps) {
  const { query, onQueryChange, options, onToggleOption, matchCount, activeIndex, onPrev, onNext, error, note, onClose } = props;
  const none = matchCount === 0;
  return (
    <div className="border-b border-neutral-200 bg-neutral-50 px-3 py-1.5 text-sm" role="search">
      <div className="flex items-center gap-1.5">
        <input
          // The bar takes the focus when it opens.
          autoFocus
          className="w-64 rounded border border-neutral-300 px-2 py-0.5"
          placeholder="Find in document…"
          aria-label="Find in document"
          value={query}
          onChange={(event) => onQueryChange(event.target.value)}
          onKeyDown={(event) => {
            const action = findFieldKey(event);
            if (action === null) return;
            event.preventDefault();
            event.stopPropagation();
            if (action === 'next') {
              if (!none) onNext();
            } else if (action === 'previous') {
              if (!none) onPrev();
            } else onClose();
          }}
        />
        <span className="w-24 text-center tabular-nums text-neutral-600" data-testid="find-counter">
          {findCounter(activeIndex, matchCount, props.searching === true)}
        </span>
        <button type="button" className={iconButton} aria-label="Previous match" title="Previous (Shift+Enter)" disabled={none} onClick={onPrev}>
          ↑
        </button>
        <button type="button" className={iconButton} aria-label="Next match" title="Next (Enter)" disabled={none} onClick={onNext}>
          ↓
        </button>
        {TOGGLES.map(({ name, text, title }) => (
          <button
            key={name}
            type="button"
            className={`${iconButton} font-mono ${options[name] ? 'bg-neutral-300' : ''}`}
            title={title}
            aria-label={title}
            aria-pressed={options[name]}
            onClick={() => onToggleOption(name)}
          >
            {text}
          </button>
        ))}
        <button type="button" className={iconButton} aria-label="Close find" onClick={onClose}>
          ✕
        </button>
      </div>
      {error !== null ? (
        <p className="mt-1 text-xs text-red-700" role="alert">
          {error}
        </p>
      ) : (
        note !== null && <p className="mt-1 text-xs text-amber-700">{note}</p>
      )}
    </div>
  );
}
