// The one place where the user types a PDF's open password. The window
// drives it until the password is right or the user gives up.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Modal } from '../dialogs/Modal';

export interface PasswordDialogProps {
  filename: string;
  wrong: boolean;
  busy: boolean;
  onSubmit: (password: string) => void;
  onCancel: () => void;
  /** What the password is for, after "Enter its open password". */
  purpose?: string;
}

export function PasswordDialog({ filename, wrong, busy, onSubmit, onCancel, purpose = 'to view and redact it' }: PasswordDialogProps) {
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!wrong) return;
    setPassword('');
    field.current?.focus();
  }, [wrong]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || password === '') return;
    onSubmit(password);
  };

  const showWrong = wrong && !busy;
  return (
    <Modal id="pw-modal" labelledBy="pw-title" onClose={() => (busy ? undefined : onCancel())}>
      <form onSubmit={submit}>
        <h2 id="pw-title" className="text-lg font-semibold">
          Password required
        </h2>
        <p className="mt-2 break-words text-sm text-neutral-700">
          “{filename}” is password-protected. Enter its open password {purpose}.
        </p>
        <input
          ref={field}
          type="password"
          aria-label="PDF open password"
          aria-invalid={wrong}
          aria-describedby={showWrong ? 'pw-wrong' : undefined}
          autoComplete="off"
          className={`mt-4 w-full rounded border px-2 py-1.5 ${wrong ? 'border-red-600' : 'border-neutral-300'}`}
          value={password}
          disabled={busy}
          onChange={(event) => setPassword(event.target.value)}
        />
        {showWrong && (
          <p id="pw-wrong" className="mt-1 text-sm text-red-700">
            Incorrect password — try again.
          </p>
        )}
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="rounded border border-neutral-300 px-4 py-1.5 text-sm" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="rounded bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-60" disabled={busy}>
            {busy ? 'Unlocking…' : 'Unlock'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
