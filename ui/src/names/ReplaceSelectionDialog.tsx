// "Replace selected text…": the replacement for the one occurrence selected on the page.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';

export interface ReplaceSelectionDialogProps {
  selectedText: string;
  busy: boolean;
  onCancel: () => void;
  onReplace: (replacement: string) => void;
}

const button = 'rounded px-3 py-1.5 text-sm disabled:opacity-50';

export function ReplaceSelectionDialog({ selectedText, busy, onCancel, onReplace }: ReplaceSelectionDialogProps) {
  const [replacement, setReplacement] = useState('');
  const close = () => {
    if (!busy) onCancel();
  };
  const submit = () => {
    if (!busy) onReplace(replacement);
  };
  return (
    <Modal labelledBy="replace-selection-title" id="replace-selection" onClose={close}>
      <h2 id="replace-selection-title" className="text-lg font-semibold">
        Replace selected text
      </h2>
      <p className="mt-1 text-sm text-neutral-600">
        The selected text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place.
      </p>
      <p className="mt-3 text-sm">
        <span className="font-medium">Selected</span> <span className="rounded bg-neutral-100 px-1">{selectedText.trim()}</span>
      </p>
      <label className="mt-3 block text-sm">
        Replace with
        <input
          autoFocus
          aria-label="Replacement text"
          placeholder="Replacement text (leave empty to remove)"
          className="mt-1 w-full rounded border border-neutral-300 px-2 py-1"
          value={replacement}
          onChange={(event) => setReplacement(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            submit();
          }}
        />
      </label>
      <ul className="mt-3 list-disc space-y-1 pl-5 text-xs text-neutral-600">
        <li>The replacement is drawn in Helvetica, not the document's original font — it will look different from the surrounding text.</li>
        <li>It is stamped as an overlay on top of the cleared area. The original glyphs are removed and verified; nothing is edited in place.</li>
        <li>One word or one line only — the position is approximate and the paragraph is not reflowed.</li>
      </ul>
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" className={`${button} border border-neutral-300`} onClick={close}>
          Cancel
        </button>
        <button type="button" className={`${button} bg-red-700 font-medium text-white`} disabled={busy} onClick={submit}>
          {busy ? 'Replacing…' : 'Remove & replace'}
        </button>
      </div>
    </Modal>
  );
}
