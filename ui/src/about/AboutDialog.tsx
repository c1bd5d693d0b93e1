// About Veskar: the version and build, checking for and installing updates on
// request, and a support form that sends only what it says it sends.
import { useEffect, useState } from 'react';
import { appVersion, openUrl } from '../bridge/shell';
import { checkForUpdate, type UpdateOffer } from '../bridge/updates';
import { Modal } from '../dialogs/Modal';
import { CONTACT_ADDRESS, mailLink, MESSAGE_LIMIT, sendSupport, SUBJECT_LIMIT, SUPPORT_PAGE } from './updates';
import { openInstallHelp, type Updates } from './useUpdates';

export const BUILD = typeof __VESKAR_BUILD__ === 'object' && __VESKAR_BUILD__ !== undefined ? __VESKAR_BUILD__ : { commit: 'dev', date: 'unknown' };

type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'uptodate' }
  | { kind: 'available'; offer: UpdateOffer }
  | { kind: 'downloading'; percent: number | null }
  | { kind: 'installed' }
  | { kind: 'error'; message: string };

type Sending = { kind: 'idle' } | { kind: 'sending' } | { kind: 'sent' } | { kind: 'failed'; subject: string };

const link = 'text-sky-700 underline';
const button = 'rounded border border-neutral-300 px-3 py-1.5 text-sm disabled:opacity-50';

function useVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion('unknown'));
  }, []);
  return version;
}

function UpdatesSection({ updates, onRestart }: { updates: Updates; onRestart: () => void }) {
  const [state, setState] = useState<UpdateState>({ kind: 'idle' });
  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const offer = await checkForUpdate();
      setState(offer === null || offer.version === '' ? { kind: 'uptodate' } : { kind: 'available', offer });
    } catch (error) {
      setState({ kind: 'error', message: error instanceof Error ? error.message : String(error) });
    }
  };
  const install = async () => {
    try {
      const offer = await checkForUpdate();
      if (offer === null || offer.version === '') return setState({ kind: 'uptodate' });
      setState({ kind: 'downloading', percent: null });
      await updates.install(offer, (percent) => setState({ kind: 'downloading', percent }));
      setState({ kind: 'installed' });
    } catch (error) {
      setState({ kind: 'error', message: error instanceof Error ? error.message : String(error) });
    }
  };
  const manual = (
    <button type="button" className={link} onClick={openInstallHelp}>
      Download manually ↗
    </button>
  );
  // One update at a time: while the bar downloads, About offers none.
  const blocked = updates.downloading;
  return (
    <section aria-labelledby="about-updates" className="space-y-2">
      <h3 id="about-updates" className="font-medium">
        Updates
      </h3>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        {state.kind === 'available' ? (
          <>
            <button type="button" className={button} disabled={blocked} onClick={() => void install()}>
              Download & install {state.offer.version}
            </button>
            {manual}
          </>
        ) : (
          <button type="button" className={button} disabled={state.kind === 'checking' || state.kind === 'downloading' || blocked} onClick={() => void check()}>
            {state.kind === 'checking' ? 'Checking…' : 'Check for updates'}
          </button>
        )}
        <span role="status">
          {state.kind === 'uptodate' && 'You’re on the latest version ✓'}
          {state.kind === 'downloading' && (state.percent === null ? 'Downloading…' : `Downloading… ${state.percent}%`)}
          {state.kind === 'installed' && 'Update installed.'}
          {state.kind === 'error' && 'Couldn’t reach the update server.'}
        </span>
        {state.kind === 'error' && manual}
        {state.kind === 'installed' && (
          <button type="button" className={button} onClick={onRestart}>
            Restart to finish
          </button>
        )}
      </div>
      {state.kind === 'available' && state.offer.body !== '' && (
        <pre className="max-h-32 overflow-auto whitespace-pre-wrap rounded bg-neutral-100 p-2 text-xs">{state.offer.body}</pre>
      )}
      <p className="text-xs text-neutral-600">
        Veskar never checks for updates on its own. Clicking Check contacts the maker’s web domain for a signed release; nothing is contacted before. Installing
        is always your choice, and your documents never leave this device.
      </p>
    </section>
  );
}

function SupportSection({ version }: { version: string | null }) {
  const [subject, setSubject] = useState('');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState<Sending>({ kind: 'idle' });
  const os = navigator.userAgent;
  const known = version !== null;
  const canSend = subject.trim() !== '' && message.trim() !== '' && known && sending.kind !== 'sending';
  const send = async () => {
    if (!canSend || version === null) return;
    setSending({ kind: 'sending' });
    try {
      await sendSupport({ subject, message, version, os });
      setSending({ kind: 'sent' });
      setSubject('');
      setMessage('');
    } catch {
      setSending({ kind: 'failed', subject: subject.trim() });
    }
  };
  return (
    <section aria-labelledby="about-support" className="space-y-2 text-sm">
      <h3 id="about-support" className="font-medium">
        Support
      </h3>
      <button type="button" className={link} onClick={() => void openUrl(SUPPORT_PAGE).catch(() => undefined)}>
        Open support & help ↗
      </button>
      <form
        className="space-y-2"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <p>Or send us a message:</p>
        <label className="block">
          <span className="block text-xs">Subject</span>
          <input
            type="text"
            maxLength={SUBJECT_LIMIT}
            className="w-full rounded border border-neutral-300 px-2 py-1"
            value={subject}
            onChange={(event) => setSubject(event.target.value)}
          />
        </label>
        <label className="block">
          <span className="block text-xs">Message</span>
          <textarea
            maxLength={MESSAGE_LIMIT}
            placeholder="How can we help?"
            rows={4}
            className="w-full rounded border border-neutral-300 px-2 py-1"
            value={message}
            onChange={(event) => setMessage(event.target.value)}
          />
        </label>
        <button type="submit" className={button} disabled={!canSend}>
          {sending.kind === 'sending' ? 'Sending…' : 'Send'}
        </button>
        <p role="status">
          {sending.kind === 'sent' && 'Thanks — we’ll be in touch.'}
          {sending.kind === 'failed' && (
            <>
              Couldn’t send. Email{' '}
              <button type="button" className={link} onClick={() => void openUrl(mailLink(sending.subject)).catch(() => undefined)}>
                {CONTACT_ADDRESS}
              </button>
            </>
          )}
        </p>
      </form>
      <p className="text-xs text-neutral-600">Sends only your message and the two values below — never document content.</p>
      <dl className="text-xs text-neutral-600">
        <dt className="inline">App version:</dt> <dd className="inline">{known ? version : '… (Send is disabled until this loads)'}</dd>
        <br />
        <dt className="inline">OS (user-agent string):</dt> <dd className="inline break-all">{os}</dd>
      </dl>
    </section>
  );
}

export function AboutDialog({
  updates,
  onRestart,
  onNotices,
  onClose,
}: {
  updates: Updates;
  onRestart: () => void;
  onNotices: () => void;
  onClose: () => void;
}) {
  const version = useVersion();
  const build = `${BUILD.commit} · ${BUILD.date}`;
  return (
    <Modal
      id="about-modal"
      labelledBy="about-title"
      onClose={onClose}
      closeOnOverlayClick
      panelClassName="flex max-h-[90vh] w-full max-w-lg flex-col gap-4 overflow-y-auto rounded-lg bg-white p-6 text-neutral-900 shadow-xl outline-none"
    >
      <h2 id="about-title" className="text-lg font-semibold">
        About Veskar
      </h2>
      <div className="flex items-center gap-3">
        <span aria-hidden="true" className="flex h-12 w-12 items-center justify-center rounded-lg bg-neutral-900 text-2xl font-bold text-white">
          V
        </span>
        <div>
          <p className="font-semibold">Veskar</p>
          <p className="text-sm text-neutral-600" title={`Build ${build}`}>
            Version {version ?? '…'} ({build})
          </p>
        </div>
      </div>
      <UpdatesSection updates={updates} onRestart={onRestart} />
      <SupportSection version={version} />
      <button type="button" className={`${link} self-start text-sm`} onClick={onNotices}>
        Open-source licenses
      </button>
    </Modal>
  );
}
