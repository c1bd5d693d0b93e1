// The reminder and update bar under the tool bars.
import type { ReactNode } from 'react';
import { openInstallHelp, type Updates } from './useUpdates';

const button = 'shrink-0 rounded border border-amber-400 px-2 text-xs leading-5 disabled:opacity-50';

export function UpdateBar({ updates, onRestart }: { updates: Updates; onRestart: () => void }) {
  const { notice, hide, downloading } = updates;
  let text = '';
  let actions: ReactNode = null;
  const manual = (
    <button type="button" className={button} onClick={openInstallHelp}>
      Download manually ↗
    </button>
  );
  const dismiss = (label: string) => (
    <button type="button" className="shrink-0 px-1 text-xs" onClick={hide}>
      {label}
    </button>
  );
  if (notice?.kind === 'reminder') {
    if (notice.checking) text = 'Checking for updates…';
    else if (notice.outcome === 'none') {
      text = 'Veskar doesn’t phone home, so it never checks for updates on its own. You have to check yourself.';
      actions = (
        <>
          <button type="button" className={button} onClick={() => void updates.checkFromBar()}>
            Check for updates
          </button>
          {dismiss('dismiss')}
        </>
      );
    } else if (notice.outcome === 'uptodate') {
      text = 'Veskar is up to date.';
      actions = dismiss('dismiss');
    } else {
      text = 'Couldn’t check for updates — you can download the latest version manually.';
      actions = (
        <>
          {manual}
          {dismiss('dismiss')}
        </>
      );
    }
  } else if (notice?.kind === 'update') {
    const { offer, phase, percent } = notice;
    if (phase === 'offer') {
      text = `Veskar ${offer.version} is available.`;
      actions = (
        <>
          <button type="button" className={button} disabled={downloading} onClick={() => void updates.updateNow(offer)}>
            Update now
          </button>
          {manual}
          {dismiss('later')}
        </>
      );
    } else if (phase === 'downloading') text = percent === null ? 'Downloading update…' : `Downloading update… ${percent}%`;
    else if (phase === 'installed') {
      text = 'Update installed.';
      actions = (
        <button type="button" className={button} onClick={onRestart}>
          Restart to finish
        </button>
      );
    } else {
      text = 'Couldn’t install the update from here — you can download it manually instead.';
      actions = (
        <>
          {manual}
          {dismiss('later')}
        </>
      );
    }
  }
  return (
    <>
      {notice !== null && (
        <div
          role="region"
          aria-label="Update notice"
          className="flex min-w-0 flex-[2] items-center gap-2 self-stretch rounded border border-amber-200 bg-amber-50 my-1 px-2 text-sm text-amber-950"
        >
          <span className="min-w-0 flex-1 truncate" title={text}>
            {text}
          </span>
          {actions}
        </div>
      )}
    </>
  );
}
