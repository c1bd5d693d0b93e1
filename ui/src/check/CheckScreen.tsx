// A whole Check tab: the core inspects one file for hidden content and sealed
// evidence, and this screen shows the verdict, its reasons and the ways on.
// Nothing is written except by the save buttons, which ask the core to
// publish a report beside the examined file.
import { useEffect, useRef, useState } from 'react';
import {
  CHECK_CANCELLED,
  cancelCheck,
  onCheckProgress,
  saveCheckReport,
  type CheckProgress,
  type CheckReportKind,
  type CheckResultView,
} from '../bridge/check';
import type { Unlisten } from '../bridge/invoke';
import { baseName } from '../bridge/paths';
import { alwaysOpenInEdit, useStore } from '../settings/stores';
import { checkPdfOnce } from './checkOnce';
import { formatCheckedAt, formatSize, shortHash } from './format';
import { checkLook, LOOK_TITLES, notesOf, sectionsFor, type Look } from './look';
import { CheckBanner, CheckProgressList, CheckSection, CheckStatusBar } from './parts';

export const NOTHING_WRITTEN_DURING = 'Nothing is written to disk during a check.';
export const NOTHING_WRITTEN = 'Nothing was written';
const NO_FILE_LEAVES = 'no file leaves your device';

export type CheckPhase = { kind: 'running' } | { kind: 'done'; result: CheckResultView } | { kind: 'error'; text: string } | { kind: 'cancelled' };

/** A failed Check's phase: the core's cancel sentence counts as cancelled, whoever cancelled. */
export function failedPhase(error: unknown, cancelRequested: boolean): CheckPhase {
  const text = error instanceof Error ? error.message : String(error);
  return cancelRequested || text === CHECK_CANCELLED ? { kind: 'cancelled' } : { kind: 'error', text };
}

export function isCheckCancelled(error: unknown): boolean {
  return failedPhase(error, false).kind === 'cancelled';
}

export function metaLine(fileName: string, result: CheckResultView | null): string {
  const parts = [fileName];
  if (result !== null) {
    const pages = typeof result.pagesTotal === 'number' ? result.pagesTotal : 0;
    if (pages > 0) parts.push(`${pages} ${pages === 1 ? 'page' : 'pages'}`);
    if (typeof result.sizeBytes === 'number') parts.push(formatSize(result.sizeBytes));
    if (typeof result.producer === 'string' && result.producer !== '') parts.push(`from ${result.producer}`);
  }
  return parts.join(' · ');
}

export function doneStatus(look: Look, result: CheckResultView): string {
  const hash = shortHash(result.sha256 ?? '');
  if (look === 'cannot') return `${NOTHING_WRITTEN} · sha256 ${hash}`;
  return `Checked ${formatCheckedAt(result.checkedAt ?? '')} · Veskar ${result.veskarVersion ?? ''} · sha256 ${hash}`;
}

type Button = { label: string; save?: CheckReportKind; edit?: true; another?: true };

const DONE_BUTTONS: Record<Look, Button[]> = {
  safe: [
    { label: 'Save sealed report…', save: 'sealed_report' },
    { label: 'Save certificate…', save: 'certificate' },
    { label: 'Open in Edit', edit: true },
  ],
  blocking: [
    { label: 'Open in Edit to fix', edit: true },
    { label: 'Save report…', save: 'report' },
  ],
  review: [
    { label: 'Open in Edit', edit: true },
    { label: 'Save report…', save: 'report' },
  ],
  cannot: [
    { label: 'Open in Edit', edit: true },
    { label: 'Check another…', another: true },
  ],
};
const AFTER_FAILURE: Button[] = [
  { label: 'Open in Edit', edit: true },
  { label: 'Check another…', another: true },
];

export interface CheckScreenProps {
  path: string;
  fileName?: string;
  result?: CheckResultView | null;
  onResult: (result: CheckResultView) => void;
  onOpenInEdit: (path: string) => void;
  onCheckAnother: () => void;
  isApple: boolean;
}

type SaveNote = { ok: true; text: string } | { ok: false; text: string } | null;

export function CheckScreen({ path, fileName = baseName(path), result = null, onResult, onOpenInEdit, onCheckAnother, isApple }: CheckScreenProps) {
  const [phase, setPhase] = useState<CheckPhase>(result !== null ? { kind: 'done', result } : { kind: 'running' });
  const [progress, setProgress] = useState<CheckProgress | null>(null);
  const [saveNote, setSaveNote] = useState<SaveNote>(null);
  const cancelRequested = useRef(false);
  const reportResult = useRef(onResult);
  reportResult.current = onResult;
  const openInEdit = useStore(alwaysOpenInEdit);
  const running = phase.kind === 'running';

  useEffect(() => {
    if (!running) return;
    let live = true;
    let stop: Unlisten | undefined;
    onCheckProgress((payload) => {
      if (live) setProgress(payload);
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else void unlisten();
      },
      (error: unknown) => console.warn('check-progress wiring failed', error),
    );
    checkPdfOnce(path).then(
      (answer) => {
        if (!live || cancelRequested.current) return;
        reportResult.current(answer);
        setPhase({ kind: 'done', result: answer });
      },
      (error: unknown) => {
        if (live) setPhase(failedPhase(error, cancelRequested.current));
      },
    );
    return () => {
      live = false;
      void stop?.();
    };
    // Runs once per running spell; the path of a screen never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);

  const cancel = () => {
    cancelRequested.current = true;
    cancelCheck().catch((error: unknown) => console.warn('cancel_check failed', error));
    setPhase({ kind: 'cancelled' });
  };

  const save = (kind: CheckReportKind) => {
    setSaveNote(null);
    saveCheckReport(path, kind).then(
      (saved) => setSaveNote({ ok: true, text: `Saved ${baseName(saved)}` }),
      (error: unknown) => setSaveNote({ ok: false, text: `Could not save: ${error instanceof Error ? error.message : String(error)}` }),
    );
  };

  const press = (button: Button) => {
    if (button.save !== undefined) save(button.save);
    else if (button.edit) onOpenInEdit(path);
    else onCheckAnother();
  };

  let banner: { look: Look | 'running' | 'error'; title: string; line: string };
  let buttons: Button[];
  let status: string;
  const done = phase.kind === 'done' ? phase.result : null;
  switch (phase.kind) {
    case 'running':
      banner = {
        look: 'running',
        title: 'Checking…',
        line: progress === null ? NOTHING_WRITTEN_DURING : `${progress.done} of ${progress.total} checks done. ${NOTHING_WRITTEN_DURING}`,
      };
      buttons = [];
      status = `Check runs on this ${isApple ? 'Mac' : 'PC'} only · ${NO_FILE_LEAVES}`;
      break;
    case 'done': {
      const look = checkLook(phase.result);
      banner = { look, title: LOOK_TITLES[look], line: phase.result.summary ?? '' };
      buttons = DONE_BUTTONS[look];
      status = doneStatus(look, phase.result);
      break;
    }
    default:
      banner = {
        look: 'error',
        title: phase.kind === 'cancelled' || cancelRequested.current ? CHECK_CANCELLED : 'Check could not run',
        line: phase.kind === 'error' && !cancelRequested.current ? phase.text : `${NOTHING_WRITTEN}.`,
      };
      buttons = AFTER_FAILURE;
      status = NOTHING_WRITTEN;
  }
  const look = done !== null ? checkLook(done) : null;
  const meta = metaLine(fileName, done);

  return (
    <div data-testid="check-screen" className="flex h-full flex-col bg-white">
      <header className="flex flex-wrap items-center gap-3 border-b border-neutral-200 px-4 py-3">
        <div className="min-w-0 flex-1">
          <h1 className="text-base font-semibold">Check any PDF</h1>
          <p className="truncate text-sm text-neutral-600" title={meta}>
            {meta}
          </p>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={openInEdit} onChange={(event) => alwaysOpenInEdit.write(event.target.checked)} />
          Always open in Edit
        </label>
        <button
          type="button"
          data-testid="check-open-in-edit"
          className="rounded border border-neutral-300 px-3 py-1 text-sm"
          onClick={() => onOpenInEdit(path)}
        >
          Open in Edit
        </button>
        <button type="button" className="rounded border border-neutral-300 px-3 py-1 text-sm" onClick={onCheckAnother}>
          Check another…
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        <CheckBanner look={banner.look} title={banner.title} line={banner.line} titleId="check-banner-title">
          <div className="mt-3 flex flex-wrap gap-2">
            {running && (
              <button type="button" className="rounded border border-neutral-400 bg-white px-3 py-1 text-sm" onClick={cancel}>
                Cancel
              </button>
            )}
            {buttons.map((button, index) => (
              <button
                key={button.label}
                type="button"
                className={`rounded px-3 py-1 text-sm ${index === 0 ? 'bg-neutral-900 text-white' : 'border border-neutral-400 bg-white'}`}
                onClick={() => press(button)}
              >
                {button.label}
              </button>
            ))}
          </div>
          {look === 'safe' && (
            <p className="mt-2 text-xs text-neutral-600">The sealed report is a separate file next to the original. The original is never changed.</p>
          )}
          {saveNote !== null &&
            (saveNote.ok ? (
              <p role="status" className="mt-2 text-sm">
                {saveNote.text}
              </p>
            ) : (
              <p role="alert" className="mt-2 text-sm text-red-700">
                {saveNote.text}
              </p>
            ))}
        </CheckBanner>
        {running && progress !== null && <CheckProgressList steps={progress.steps} />}
        {done !== null && look !== null && sectionsFor(look, done).map((key) => <CheckSection key={key} sectionKey={key} items={notesOf(done, key)} />)}
      </div>
      <CheckStatusBar text={status} />
    </div>
  );
}
