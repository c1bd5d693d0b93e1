// "Redact a folder": the source folder, the output folder (planned as soon as
// it is chosen), the terms and what replaces them, and Start.
import { useState } from 'react';
import { Modal } from '../dialogs/Modal';
import type { FolderRunValues } from './plan';
import { CHECKING_OUTPUT, PLANNING_RUN, WAITING_FOR_PLAN } from './results';
import { initialForm, readForm, runValues, startEnabled, type SetupForm } from './setup';

export interface FolderSetupDialogProps {
  sourceDir: string;
  sourceCount: number;
  outputDir: string | null;
  blockers: readonly string[];
  busy: boolean;
  /** The chosen output folder is still being planned. */
  checking?: boolean;
  /** Another plan (a folder tab continuing) runs; this one starts after it. */
  waiting?: boolean;
  onPickOutput: () => void;
  onCancel: () => void;
  onStart: (values: FolderRunValues) => void;
}

const RED = 'text-sm text-red-700';

export function FolderSetupDialog(props: FolderSetupDialogProps) {
  const { sourceDir, sourceCount, outputDir, blockers, busy, checking = false, waiting = false } = props;
  const [form, setForm] = useState<SetupForm>(initialForm);
  const set = (change: Partial<SetupForm>) => setForm((f) => ({ ...f, ...change }));
  const r = readForm(form);
  const canStart = startEnabled(r, busy || checking || waiting, outputDir !== null, blockers);
  // Start says why it cannot be pressed yet whenever a plan holds it.
  const held = busy ? PLANNING_RUN : checking ? CHECKING_OUTPUT : waiting ? WAITING_FOR_PLAN : null;
  return (
    <Modal
      labelledBy="folder-setup-title"
      onClose={props.onCancel}
      panelClassName="max-h-[90vh] w-full max-w-xl overflow-auto rounded-lg bg-white p-5 shadow-xl outline-none"
    >
      <h2 id="folder-setup-title" className="text-lg font-semibold">
        Redact a folder
      </h2>
      <div className="mt-3 flex items-baseline gap-2 text-sm">
        <span className="font-medium">Source</span>
        <span className="min-w-0 truncate" title={sourceDir}>
          {sourceDir}
        </span>
        <span data-testid="batch-source-count" className="shrink-0 text-neutral-600">{`\u00b7 ${sourceCount} PDF(s)`}</span>
      </div>
      <div className="mt-2 flex items-baseline gap-2 text-sm">
        <span className="font-medium">Output</span>
        <span className="min-w-0 flex-1 truncate" title={outputDir ?? undefined}>
          {outputDir ?? 'not chosen'}
        </span>
        <button type="button" className="rounded border border-neutral-300 px-2 py-0.5" disabled={busy || checking} onClick={props.onPickOutput}>
          Choose…
        </button>
      </div>
      <label className="mt-3 block text-sm font-medium" htmlFor="folder-terms">
        Terms to remove — one per line (up to 200)
      </label>
      <textarea
        id="folder-terms"
        className="mt-1 h-32 w-full rounded border border-neutral-300 p-2 font-mono text-sm"
        spellCheck={false}
        disabled={busy}
        value={form.text}
        onChange={(e) => set({ text: e.target.value })}
      />
      <p data-testid="batch-term-count" className="text-xs text-neutral-600">
        {r.countLine}
      </p>
      {r.overLimit !== null && <p className={RED}>{r.overLimit}</p>}
      <fieldset className="mt-3 text-sm">
        <legend className="font-medium">Each removed term is replaced by</legend>
        <label className="mt-1 flex items-center gap-2">
          <input type="radio" name="folder-replace" checked={form.mode === 'box'} onChange={() => set({ mode: 'box' })} />
          Nothing drawn — a plain black box
        </label>
        <label className="mt-1 flex items-center gap-2">
          <input type="radio" name="folder-replace" checked={form.mode === 'label'} onChange={() => set({ mode: 'label' })} />
          A label:
          <input
            type="text"
            aria-label="Default label"
            className="rounded border border-neutral-300 px-1"
            value={form.defaultLabel}
            onChange={(e) => set({ defaultLabel: e.target.value, mode: 'label' })}
          />
        </label>
      </fieldset>
      <p className="mt-1 text-xs text-neutral-600">
        A line written “term = label” uses its own label instead. Every occurrence of a term gets the same label in every file, or that file is not produced and
        is listed as needing you.
      </p>
      {r.labelsIgnored && <p className="text-xs text-neutral-600">Labels are ignored while “Nothing drawn” is chosen.</p>}
      {r.emptyLabel && <p className={RED}>The label is empty — type what each removed term is replaced with.</p>}
      {r.malformedLine !== null && <p className={RED}>{r.malformedLine}</p>}
      <div className="mt-2 flex gap-4 text-sm">
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={form.wholeWord} onChange={(e) => set({ wholeWord: e.target.checked })} />
          Whole words
        </label>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={form.caseSensitive} onChange={(e) => set({ caseSensitive: e.target.checked })} />
          Match case
        </label>
      </div>
      {blockers.length > 0 && (
        <ul role="alert" aria-label="What blocks the run" className="mt-3 list-disc pl-5 text-sm text-red-700">
          {blockers.map((b, i) => (
            <li key={i}>{b}</li>
          ))}
        </ul>
      )}
      <p className="mt-3 text-xs text-neutral-600">
        Each file is redacted and sealed on its own through the same verified engine as a single document. A file the engine refuses, a scanned page a term
        search cannot see, or a password-protected file is listed for you; nothing in the output folder is ever replaced.
      </p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="rounded border border-neutral-300 px-4 py-1.5" disabled={busy || waiting} onClick={props.onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="rounded bg-neutral-900 px-4 py-1.5 font-medium text-white disabled:opacity-50"
          disabled={!canStart}
          aria-busy={held !== null}
          onClick={() => props.onStart(runValues(form, r))}
        >
          {held ?? 'Start'}
        </button>
      </div>
    </Modal>
  );
}
