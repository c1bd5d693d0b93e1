// The find bar's replace row: only born-digital matches can be replaced.
export interface ReplaceRowProps {
  value: string;
  onChange: (value: string) => void;
  /** The find bar's text matches. */
  count: number;
  busy: boolean;
  /** Another operation is running. */
  blocked: boolean;
  onReplaceAll: () => void;
}

export function ReplaceRow({ value, onChange, count, busy, blocked, onReplaceAll }: ReplaceRowProps) {
  return (
    <div className="flex items-center gap-1.5 border-b border-neutral-200 bg-neutral-50 px-3 pb-1.5 text-sm">
      <input
        className="w-64 rounded border border-neutral-300 px-2 py-0.5"
        placeholder="Replace with…"
        aria-label="Replacement text"
        value={value}
        onChange={(event) => onChange(event.currentTarget.value)}
      />
      <button
        type="button"
        className="rounded bg-red-700 px-2 py-0.5 text-white disabled:opacity-50"
        title="Remove every born-digital match through the verified redaction engine, then stamp the replacement (OCR-recovered matches are search-only)"
        disabled={count === 0 || busy || blocked}
        onClick={onReplaceAll}
      >
        {busy ? 'Replacing…' : count > 0 ? `Replace all (${count})` : 'Replace all'}
      </button>
      <span className="text-xs text-neutral-600">Removes the original text (verified + audited), then stamps the replacement.</span>
    </div>
  );
}
