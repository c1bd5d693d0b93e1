// The Settings dialog: four panes over the stores, and the removal of the
// install's signing keys from the keychain.
import { useId, useState, type ReactNode } from 'react';
import { removeSigningKeys, type KeyRemovalResult } from '../bridge/core';
import { confirmInShell } from '../dialogs/messages';
import { Modal } from '../dialogs/Modal';
import { alwaysOpenInEdit, anchorProof, outputNameTemplate, preserveMetadata, searchableOutput, useStore, type BooleanStore } from './stores';
import { errorText } from '../dialogs/errorText';

export const PANES = ['General', 'Redaction', 'Sealing', 'Connect your AI'] as const;
export type Pane = (typeof PANES)[number];

export const REMOVE_KEYS_CONFIRM =
  'Remove the signing keys stored on this machine?\n\n' +
  'This permanently deletes the seal-signing key and the PAdES signing key from your desktop keyring ' +
  '(Secret Service), and the signing certificate you imported from Veskar\u2019s private folder. A new seal key is generated automatically the next time you redact a ' +
  'document. If you imported a signing certificate, you will need to re-import it before signing again. ' +
  'This cannot be undone.';

export const CERTIFICATE_NOT_REMOVED =
  'Could not delete the signing certificate Veskar keeps in its private folder \u2014 it still names you on this machine. Try again.';

export function keyRemovalStatus(result: KeyRemovalResult): string {
  const lines: string[] = [];
  if (result.seal_key_removed && result.pades_key_removed) {
    lines.push(result.files_removed ? 'Signing keys removed from this machine.' : 'Signing keys removed from your keyring.');
  } else {
    const what =
      !result.seal_key_removed && !result.pades_key_removed ? 'both keys' : result.seal_key_removed ? 'the PAdES signing key' : 'the seal-signing key';
    lines.push(`Could not remove ${what} \u2014 the desktop keyring refused access. Try again, or unlock your keyring and allow Veskar to use it.`);
  }
  if (!result.files_removed) lines.push(CERTIFICATE_NOT_REMOVED);
  return lines.join(' ');
}

function Toggle({ label, note, checked, onChange }: { label: string; note: string; checked: boolean; onChange: (value: boolean) => void }) {
  const id = useId();
  return (
    <div className="flex gap-3">
      <input id={id} type="checkbox" className="mt-1" checked={checked} aria-describedby={`${id}-note`} onChange={(event) => onChange(event.target.checked)} />
      <div>
        <label htmlFor={id} className="font-medium">
          {label}
        </label>
        <p id={`${id}-note`} className="text-sm text-neutral-600">
          {note}
        </p>
      </div>
    </div>
  );
}

/** A checkbox over a store that is read when the dialog opens and written on every toggle. */
function StoreToggle({ store, label, note }: { store: BooleanStore; label: string; note: string }) {
  const [checked, setChecked] = useState(() => store.read());
  return (
    <Toggle
      label={label}
      note={note}
      checked={checked}
      onChange={(value) => {
        store.write(value);
        setChecked(value);
      }}
    />
  );
}

function GeneralPane() {
  const [template, setTemplate] = useState(() => outputNameTemplate.readRaw());
  const openInEdit = useStore(alwaysOpenInEdit);
  return (
    <div className="space-y-5">
      <div>
        <label htmlFor="settings-template" className="block font-medium">
          Output filename template
        </label>
        <input
          id="settings-template"
          type="text"
          className="mt-1 w-full rounded border border-neutral-300 px-2 py-1"
          placeholder="{name}.redacted"
          value={template}
          onChange={(event) => {
            setTemplate(event.target.value);
            outputNameTemplate.write(event.target.value);
          }}
        />
      </div>
      <Toggle
        label="Always open PDFs in Edit"
        note="Skip the Check screen when you open a file. The check still runs, and its result shows at the top of the editor."
        checked={openInEdit}
        onChange={(value) => alwaysOpenInEdit.write(value)}
      />
      <p className="text-sm text-neutral-600">
        Veskar never checks for updates on its own. Use About → Check for updates whenever you want to look; nothing is contacted until you do.
      </p>
    </div>
  );
}

function RedactionPane() {
  const searchable = useStore(searchableOutput);
  return (
    <div className="space-y-5">
      <StoreToggle store={preserveMetadata} label="Preserve document metadata" note="Keep Creator, Producer, dates and XMP metadata in redacted output." />
      <Toggle
        label="Make scanned pages searchable"
        note="Writes the text the recogniser read on the redacted pages invisibly behind each page image. It may be incomplete or wrong, and is never the original document's text."
        checked={searchable}
        onChange={(value) => searchableOutput.write(value)}
      />
    </div>
  );
}

function SealingPane() {
  const [removing, setRemoving] = useState(false);
  const [status, setStatus] = useState('');
  const remove = async () => {
    if (!(await confirmInShell(REMOVE_KEYS_CONFIRM, { kind: 'warning' }))) return;
    setRemoving(true);
    setStatus('');
    try {
      setStatus(keyRemovalStatus(await removeSigningKeys()));
    } catch (error) {
      setStatus(`Could not remove signing keys: ${errorText(error)}`);
    } finally {
      setRemoving(false);
    }
  };
  return (
    <div className="space-y-5">
      <StoreToggle store={anchorProof} label="Timestamp proof by default" note="Send only a hash of sealed output to an RFC 3161 timestamp authority." />
      <section aria-labelledby="settings-signing-keys" className="space-y-2">
        <h3 id="settings-signing-keys" className="font-medium">
          Signing keys
        </h3>
        <p className="text-sm text-neutral-600">
          Veskar stores the seal-signing key (and, if you've imported a certificate, the PAdES signing key) in this machine's desktop keyring. Uninstalling the
          app does not remove them — use this if you're retiring or transferring this machine.
        </p>
        <button
          type="button"
          className="rounded border border-red-700 px-3 py-1.5 text-sm text-red-800 disabled:opacity-50"
          disabled={removing}
          onClick={() => void remove()}
        >
          {removing ? 'Removing…' : 'Remove signing keys from this machine'}
        </button>
        <p role="status" className="text-sm">
          {status}
        </p>
      </section>
    </div>
  );
}

const PANE_BODIES: Record<Exclude<Pane, 'Connect your AI'>, () => ReactNode> = {
  General: () => <GeneralPane />,
  Redaction: () => <RedactionPane />,
  Sealing: () => <SealingPane />,
};

/** |connectAi| is the proposals feature's pane, which the window hands in. */
export function SettingsDialog({ onClose, connectAi }: { onClose: () => void; connectAi: ReactNode }) {
  const [pane, setPane] = useState<Pane>('General');
  const paneId = (p: Pane) => `settings-pane-${p.replace(/ /g, '-').toLowerCase()}`;
  return (
    <Modal
      labelledBy="settings-title"
      onClose={onClose}
      closeOnOverlayClick
      panelClassName="flex h-[32rem] w-full max-w-3xl flex-col rounded-lg bg-white text-neutral-900 shadow-xl outline-none"
    >
      <div className="flex items-center justify-between border-b border-neutral-200 px-5 py-3">
        <h2 id="settings-title" className="text-lg font-semibold">
          Settings
        </h2>
        <button type="button" aria-label="Close" className="px-2 text-xl leading-none" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="flex min-h-0 flex-1">
        <div role="tablist" aria-label="Settings panes" aria-orientation="vertical" className="flex w-48 flex-col gap-1 border-r border-neutral-200 p-3">
          {PANES.map((p) => (
            <button
              key={p}
              type="button"
              role="tab"
              id={`${paneId(p)}-tab`}
              aria-selected={p === pane}
              aria-controls={paneId(p)}
              className={`rounded px-3 py-1.5 text-left text-sm ${p === pane ? 'bg-neutral-200 font-medium' : ''}`}
              onClick={() => setPane(p)}
            >
              {p}
            </button>
          ))}
        </div>
        <div role="tabpanel" id={paneId(pane)} aria-labelledby={`${paneId(pane)}-tab`} className="flex-1 overflow-y-auto p-5">
          <h3 className="mb-4 text-base font-semibold">{pane}</h3>
          {pane === 'Connect your AI' ? connectAi : PANE_BODIES[pane]()}
        </div>
      </div>
    </Modal>
  );
}
