// A folder run's tab: its status while it works and what it produced when it
// ends, the files that need the user first, the signed record and what to do
// next.
import { useState } from 'react';
import { CheckBanner } from '../check/parts';
import { isNeedsYou, reasonText } from './manifest';
import { DispositionBadge, OutputVerdictChip } from './ManifestVerifyDialog';
import {
  GROUP_HEADINGS,
  PLANNING_RUN,
  STATUS_LOOKS,
  WAITING_FOR_PLAN,
  bannerLine,
  displayedRunStatus,
  finishedAtText,
  groupFiles,
  openLabel,
  resumeLabel,
  runStatusTitle,
  runTotals,
  type GroupKey,
} from './results';
import type { FileOutcome, FolderRunState } from './run';

export interface BatchRecord {
  name: string;
  path: string;
  fingerprint?: string;
  sealedByThisInstall?: boolean | null;
  oneTimeKey?: boolean | null;
}

export interface BatchScreenProps {
  state: FolderRunState;
  total: number;
  running: boolean;
  stopping: boolean;
  error: string | null;
  record: BatchRecord | null;
  onCancel: () => void;
  onOpenFile: (path: string, page?: number) => void;
  onStartAnother: () => void;
  onVerifyRecord?: () => void;
  /** A plan is running: this tab's own (its resume button was taken), or another tab's or the setup's, which this one waits for. */
  planWait?: 'planning' | 'waiting' | null;
  onResume: () => void;
  onOpenOutputFolder: () => void;
  onExportLog: () => void;
}

const primary = 'rounded bg-neutral-900 px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50';
const secondary = 'rounded border border-neutral-300 bg-white px-3 py-1.5 text-sm disabled:opacity-50';

function FileRow({ file, onOpen }: { file: FileOutcome; onOpen: BatchScreenProps['onOpenFile'] }) {
  const o = file.output;
  const page = file.pages?.[0];
  return (
    <li className="rounded border border-neutral-200 bg-white p-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium" title={file.source.path}>
          {file.source.name}
        </span>
        <DispositionBadge disposition={file.disposition} needsYou={isNeedsYou(file.disposition)} />
        <span className="text-neutral-600">{reasonText(file.reason)}</span>
        {o !== undefined && <OutputVerdictChip verdict={o.verdict} />}
        {o !== undefined && (
          <span className="text-neutral-600">{`${o.occurrences_removed} occurrence(s) removed${o.warnings_count === 1 ? ' \u00b7 1 warning' : o.warnings_count > 1 ? ` \u00b7 ${o.warnings_count} warnings` : ''}`}</span>
        )}
        {file.disposition !== 'cancelled' && (
          <button type="button" className="ml-auto text-blue-700 underline-offset-2 hover:underline" onClick={() => onOpen(o?.path ?? file.source.path, page)}>
            {openLabel(file)}
          </button>
        )}
      </div>
      {file.operatorMessage !== undefined && (
        <details className="mt-1 text-xs">
          <summary>Details</summary>
          <p className="whitespace-pre-line">{file.operatorMessage}</p>
        </details>
      )}
    </li>
  );
}

const COLLAPSED_NOTES: Partial<Record<GroupKey, string>> = {
  noOccurrences: 'no supplied term was found in these; no output was written',
  alreadyProduced: 'carried from the earlier run in this folder, re-checked against these terms',
};

function Section({ group, files, finished, onOpen }: { group: GroupKey; files: FileOutcome[]; finished: boolean; onOpen: BatchScreenProps['onOpenFile'] }) {
  const [all, setAll] = useState(false);
  const [allCancelled, setAllCancelled] = useState(false);
  const heading = `${GROUP_HEADINGS[group]} \u00b7 ${files.length}`;
  const rows = (list: FileOutcome[]) => list.map((f) => <FileRow key={f.index} file={f} onOpen={onOpen} />);
  let body;
  const note = COLLAPSED_NOTES[group];
  if (!finished || all) body = rows(files);
  else if (note !== undefined) body = null;
  else if (group === 'needsYou') {
    const open = files.filter((f) => f.disposition !== 'cancelled');
    const cancelled = files.filter((f) => f.disposition === 'cancelled');
    body = (
      <>
        {rows(open.slice(0, 5))}
        {cancelled.length > 1 && !allCancelled ? (
          <li data-testid="batch-cancelled-group" className="rounded border border-neutral-200 bg-white p-2 text-sm">
            <span className="font-medium">{`${cancelled[0]!.source.name} \u2026 and ${cancelled.length - 1} more`}</span>{' '}
            <DispositionBadge disposition="cancelled" needsYou /> <span className="text-neutral-600">the run was stopped before this file</span>{' '}
            <button type="button" className="text-blue-700" onClick={() => setAllCancelled(true)}>{`Show all ${cancelled.length}`}</button>
          </li>
        ) : (
          rows(cancelled)
        )}
      </>
    );
  } else body = rows(files.slice(0, 5));
  const showAll =
    finished && !all && (note !== undefined || (group === 'needsYou' ? files.filter((f) => f.disposition !== 'cancelled').length > 5 : files.length > 5));
  return (
    <section aria-label={heading} className="mt-4">
      <h3 className="text-sm font-semibold">{heading}</h3>
      <ul className="mt-1 flex flex-col gap-1">{body}</ul>
      {showAll && (
        <button type="button" className="mt-1 text-sm text-blue-700" onClick={() => setAll(true)}>
          {note !== undefined ? `Show ${files.length} \u2014 ${note}` : `Show all ${files.length}`}
        </button>
      )}
    </section>
  );
}

function keyKind(record: BatchRecord): string | null {
  if (record.oneTimeKey === true) return 'one-time keys';
  if (record.sealedByThisInstall === true) return 'sealed by this install';
  if (record.sealedByThisInstall === false) return "not this install's key";
  return null;
}

export function BatchScreen(props: BatchScreenProps) {
  const { state, total, running, stopping, error, record, planWait = null } = props;
  const status = running ? 'in_progress' : displayedRunStatus(state);
  const totals = runTotals(state.files);
  const finished = !running && state.status !== 'in_progress';
  const resume = finished ? resumeLabel(state) : null;
  const complete = finished && status === 'complete';
  let header = `${state.sourceDir} \u2192 ${state.outputDir} \u00b7 ${state.terms.count} term(s)`;
  if (finished && state.finishedAt !== undefined)
    header += ` \u00b7 ${state.status === 'cancelled' ? 'stopped' : 'finished'} ${finishedAtText(state.finishedAt)}`;
  return (
    <div data-testid="batch-screen" className="h-full overflow-auto bg-neutral-100 p-6">
      <h2 className="text-xl font-semibold">Redact a folder</h2>
      <p className="mb-3 truncate text-sm text-neutral-600" title={`${state.sourceDir} \u2192 ${state.outputDir}`}>
        {header}
      </p>
      <CheckBanner
        look={STATUS_LOOKS[status]}
        title={runStatusTitle(status, totals.needYou)}
        line={bannerLine(state, total, running, stopping, record !== null)}
        titleId="batch-status-title"
        testId="batch-banner"
      />
      {error !== null && (
        <p role="alert" className="mt-3 rounded border border-red-300 bg-red-50 p-2 text-sm text-red-800">
          {error}
        </p>
      )}
      {finished && (
        <p data-testid="batch-totals" className="mt-3 flex flex-wrap gap-3 text-sm">
          <span>{`${totals.files} files`}</span>
          <span>{`${totals.produced} produced`}</span>
          <span>{`${totals.withWarnings} with warnings`}</span>
          <span>{`${totals.noOccurrences} no occurrences`}</span>
          <span>{`${totals.alreadyProduced} already produced`}</span>
          <span data-testid="batch-verdict-safe">{`${totals.verdicts.safe_to_send} Safe to Send`}</span>
          <span data-testid="batch-verdict-review" className={totals.verdicts.needs_review > 0 ? 'text-amber-700' : undefined}>
            {`${totals.verdicts.needs_review} Needs Review`}
          </span>
          <span data-testid="batch-verdict-unsafe" className={totals.verdicts.unsafe > 0 ? 'text-red-700' : undefined}>
            {`${totals.verdicts.unsafe} unsafe`}
          </span>
          {totals.needYou > 0 && <span className="text-amber-700">{`${totals.needYou} need you`}</span>}
        </p>
      )}
      {groupFiles(state.files).map(([group, files]) => (
        <Section key={group} group={group} files={files} finished={finished} onOpen={props.onOpenFile} />
      ))}
      {finished && record !== null && (
        <div data-testid="batch-record-strip" className="mt-4 flex items-center gap-2 rounded border border-neutral-300 bg-white p-2 text-sm">
          <span className="font-medium">Signed record</span>
          <span className="min-w-0 flex-1 truncate">
            {[record.name, keyKind(record), record.fingerprint?.split(':').slice(0, 8).join(':')].filter((p) => p != null && p !== '').join(' \u00b7 ')}
          </span>
          <button type="button" className={secondary} onClick={props.onVerifyRecord}>
            Verify record
          </button>
        </div>
      )}
      <div data-testid="batch-actions" className="mt-4 flex flex-wrap gap-2">
        {running ? (
          <button type="button" className={secondary} disabled={stopping} onClick={props.onCancel}>
            {stopping ? 'Stopping after this file\u2026' : 'Stop after this file'}
          </button>
        ) : (
          finished && (
            <>
              {resume !== null && (
                <button type="button" className={primary} disabled={planWait != null} aria-busy={planWait != null} onClick={props.onResume}>
                  {planWait === 'planning' ? PLANNING_RUN : planWait === 'waiting' ? WAITING_FOR_PLAN : resume}
                </button>
              )}
              <button type="button" className={complete ? primary : secondary} onClick={props.onOpenOutputFolder}>
                Open output folder
              </button>
              <button type="button" className={secondary} onClick={props.onExportLog}>
                Export production log (CSV)
              </button>
              <button type="button" className={resume === null && !complete ? primary : secondary} onClick={props.onStartAnother}>
                Redact another folder
              </button>
            </>
          )
        )}
      </div>
      <p data-testid="batch-scope-note" className="mt-4 text-xs text-neutral-600">
        “No occurrences” means the terms were not found in the page text, comments, form fields, document properties or bookmarks. A file with an attachment, or
        with a page that has a large image beside its text, is listed as not searchable. Text inside images is never read, and an image covering less than a
        tenth of a page (a letterhead logo) does not stop a page counting as searched.
      </p>
    </div>
  );
}
