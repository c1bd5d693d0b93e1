import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import { addExemptionCode, removeExemptionCode, renameExemptionCode, writeExemptionCodes, type CodeListChange, type ExemptionCode } from './reasonCodes';

export interface ManageCodesDialogProps {
  codes: readonly ExemptionCode[];
  onChange: (codes: ExemptionCode[]) => void;
  onClose: () => void;
}

const button = 'rounded border border-neutral-300 px-2 py-0.5 text-xs hover:bg-neutral-100 disabled:opacity-50';
const input = 'rounded border border-neutral-300 px-2 py-1 text-sm';

export function ManageCodesDialog({ codes, onChange, onClose }: ManageCodesDialogProps) {
  const [newId, setNewId] = useState('');
  const [newLabel, setNewLabel] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; label: string } | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Every accepted change is stored at once and handed to the window.
  const apply = (change: CodeListChange): boolean => {
    if (change.error !== undefined) {
      setError(change.error);
      return false;
    }
    setError(null);
    writeExemptionCodes(change.codes);
    onChange(change.codes);
    return true;
  };

  const add = () => {
    if (apply(addExemptionCode(codes, newId.trim().toUpperCase(), newLabel))) {
      setNewId('');
      setNewLabel('');
    }
  };

  const saveRename = () => {
    if (renaming !== null && apply(renameExemptionCode(codes, renaming.id, renaming.label))) setRenaming(null);
  };

  return (
    <Modal
      labelledBy="manage-codes-title"
      id="manage-codes"
      onClose={onClose}
      panelClassName="w-full max-w-xl rounded-lg bg-white p-6 text-neutral-900 shadow-xl outline-none"
    >
      <h2 id="manage-codes-title" className="text-lg font-semibold">
        Exemption / reason codes
      </h2>
      <p className="mt-1 text-sm text-neutral-600">
        Add, rename or remove the codes offered when assigning a redaction. Stored on this device only — never uploaded.
      </p>
      {error !== null && (
        <p role="alert" className="mt-3 text-sm text-red-700">
          {error}
        </p>
      )}
      <ul className="mt-3 max-h-72 divide-y overflow-y-auto rounded border border-neutral-200">
        {codes.length === 0 && <li className="p-2 text-sm text-neutral-500">No codes yet — add one below.</li>}
        {codes.map((code) => (
          <li key={code.id} className="flex items-center gap-2 p-2 text-sm">
            <span className="w-28 shrink-0 font-mono text-xs">{code.id}</span>
            {renaming?.id === code.id ? (
              <>
                <input
                  className={`${input} min-w-0 flex-1`}
                  aria-label={`Rename ${code.id}`}
                  value={renaming.label}
                  onChange={(event) => setRenaming({ id: code.id, label: event.target.value })}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') saveRename();
                  }}
                />
                <button type="button" className={button} onClick={saveRename}>
                  Save
                </button>
                <button type="button" className={button} onClick={() => setRenaming(null)}>
                  Cancel
                </button>
              </>
            ) : (
              <>
                <span className="min-w-0 flex-1 truncate">{code.label}</span>
                <button type="button" className={button} onClick={() => setRenaming({ id: code.id, label: code.label })}>
                  Rename
                </button>
                <button type="button" className={button} onClick={() => apply(removeExemptionCode(codes, code.id))}>
                  Remove
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      <div className="mt-3 flex gap-2">
        <input
          className={`${input} w-36`}
          placeholder="ID e.g. FOI_S22"
          aria-label="New code ID"
          spellCheck={false}
          autoCapitalize="characters"
          value={newId}
          onChange={(event) => setNewId(event.target.value)}
        />
        <input
          className={`${input} min-w-0 flex-1`}
          placeholder="Label e.g. FOI s 22 — deliberative process"
          aria-label="New code label"
          value={newLabel}
          onChange={(event) => setNewLabel(event.target.value)}
        />
        <button type="button" className={button} disabled={newId.trim() === '' || newLabel.trim() === ''} onClick={add}>
          Add
        </button>
      </div>
      <div className="mt-5 flex justify-end">
        <button type="button" className="rounded bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
