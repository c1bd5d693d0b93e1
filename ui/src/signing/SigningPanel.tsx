// The "Sign document" panel. The pasted texts live only in their text areas
// until the import answers, then both are cleared whatever the answer: a key
// is often pasted among the certificates too, the core keeps the key in the
// keychain, and nothing here holds either after that. The identity the core
// keeps is offered at every start; the person may replace it or remove it.
import { useState } from 'react';
import type { SignOutcome } from '../bridge/signing';
import { DEFAULT_TIMESTAMP_URL, type IdentityState } from './signing';

export interface SigningPanelProps {
  identity: IdentityState;
  busy: boolean;
  lastResult: SignOutcome | null;
  /** True when the identity was imported. */
  onImport: (chainPem: string, keyPem: string) => Promise<boolean>;
  onRemove: () => void;
  onSign: (timestampUrl: string | null) => void;
}

export const TIMESTAMP_NOTE =
  "Contacts the timestamp server below over the network \u2014 only a hash of the signature is sent, never your document. Without a timestamp, this signature's validity depends on the certificate still being valid whenever it's checked.";

const area = 'mt-1 w-full rounded border border-neutral-300 p-1 font-mono text-xs';

const secondary = 'rounded border border-neutral-400 px-3 py-1 disabled:opacity-50';

export function SigningPanel({ identity, busy, lastResult, onImport, onRemove, onSign }: SigningPanelProps) {
  const [chain, setChain] = useState('');
  const [key, setKey] = useState('');
  const [timestamp, setTimestamp] = useState(false);
  const [url, setUrl] = useState(DEFAULT_TIMESTAMP_URL);
  const [replacing, setReplacing] = useState(false);

  const runImport = () => {
    void onImport(chain, key)
      .then((done) => done && setReplacing(false))
      .finally(() => {
        setChain('');
        setKey('');
      });
  };
  const imported = identity.kind === 'kept' && !replacing ? identity.identity : null;

  return (
    <aside aria-label="Sign document" className="flex w-80 flex-col gap-2 overflow-auto border-l border-neutral-300 bg-white p-3 text-sm">
      <h2 className="font-semibold">Sign document</h2>
      {identity.kind === 'unknown' ? (
        <p className="text-neutral-700">Reading your signing identity{'\u2026'}</p>
      ) : imported === null ? (
        <>
          {identity.kind === 'unreadable' && (
            <p role="alert" className="text-red-800">
              {identity.reason}
            </p>
          )}
          <p className="text-neutral-700">
            Paste your certificate (PEM, leaf first) and its matching PKCS#8 private key. Both stay on this device {'\u2014'} the private key is stored in your
            desktop keyring.
          </p>
          <label>
            Certificate chain (PEM)
            <textarea
              className={area}
              rows={5}
              placeholder="-----BEGIN CERTIFICATE-----"
              autoComplete="off"
              spellCheck={false}
              value={chain}
              onChange={(e) => setChain(e.currentTarget.value)}
            />
          </label>
          <label>
            Private key (PKCS#8 PEM)
            <textarea
              className={area}
              rows={5}
              placeholder="-----BEGIN PRIVATE KEY-----"
              autoComplete="off"
              spellCheck={false}
              value={key}
              onChange={(e) => setKey(e.currentTarget.value)}
            />
          </label>
          <button
            type="button"
            className="rounded bg-neutral-900 px-3 py-1 text-white disabled:opacity-50"
            disabled={busy || chain.trim() === '' || key.trim() === ''}
            onClick={runImport}
          >
            {replacing ? 'Import and replace' : 'Import certificate'}
          </button>
          {replacing && (
            <button type="button" className={secondary} disabled={busy} onClick={() => setReplacing(false)}>
              Keep the current identity
            </button>
          )}
          {identity.kind === 'unreadable' && (
            <button type="button" className={secondary} disabled={busy} onClick={onRemove}>
              Remove identity
            </button>
          )}
        </>
      ) : (
        <>
          <p>{`Signing as ${imported.subject_common_name ?? '(unknown)'} \u00b7 ${imported.key_algorithm}`}</p>
          {imported.warnings.length > 0 && (
            <ul className="list-disc pl-5 text-amber-900">
              {imported.warnings.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          )}
          <label className="inline-flex items-center gap-1">
            <input type="checkbox" checked={timestamp} onChange={(e) => setTimestamp(e.currentTarget.checked)} />
            Add a trusted timestamp
          </label>
          {timestamp && (
            <>
              <p className="text-xs text-neutral-600">{TIMESTAMP_NOTE}</p>
              <label>
                Timestamp server URL
                <input className="w-full rounded border border-neutral-300 px-1" value={url} onChange={(e) => setUrl(e.currentTarget.value)} />
              </label>
            </>
          )}
          <button
            type="button"
            className="rounded bg-neutral-900 px-3 py-1 text-white disabled:opacity-50"
            disabled={busy}
            onClick={() => onSign(timestamp ? url : null)}
          >
            {busy ? 'Signing\u2026' : 'Sign & save\u2026'}
          </button>
          <div className="flex gap-2">
            <button type="button" className={secondary} disabled={busy} onClick={() => setReplacing(true)}>
              Replace identity{'\u2026'}
            </button>
            <button type="button" className={secondary} disabled={busy} onClick={onRemove}>
              Remove identity
            </button>
          </div>
        </>
      )}
      {lastResult !== null && (
        <div role="status" className="border-t border-neutral-200 pt-2">
          <p>{`Saved to ${lastResult.output_path}`}</p>
          <p>{lastResult.timestamped ? 'Timestamped' : 'Not timestamped'}</p>
          {lastResult.warnings.length > 0 && (
            <ul className="list-disc pl-5 text-amber-900">
              {lastResult.warnings.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </aside>
  );
}
