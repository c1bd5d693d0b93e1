// What a delivery produced, shown above the document: the verdict with its
// reasons, warnings and disclosures, the hashes, and the output's files.
import { useState, type ReactNode } from 'react';
import { openOutputSidecar } from '../bridge/core';
import type { CheckResultView, RedactionSummary, ResultNote } from '../bridge/results';
import { revealItem } from '../bridge/shell';
import { CheckBanner, CheckSection } from '../check/parts';
import { shortHash } from '../check/format';
import { checkLook, LOOK_TITLES, notesOf, sectionsFor } from '../check/look';
import { showMessageDialog } from '../dialogs/messages';
import { revealLabel } from '../dialogs/platformWords';
import { KEYCHAIN_MARKER, withoutKeychainMarker, type ShownResult } from './apply';
import { errorText } from './runRemoval';

export interface SurvivorHandler {
  /** 1-based page. */
  showPage(page: number): void;
  /** Present only while the shown result is the last delivery's. */
  redactAgain?: (regionIndex: number, pages: number[]) => Promise<string | null>;
}

export interface PanelActions {
  openSidecar(path: string): Promise<void>;
  reveal(path: string): Promise<void>;
  alert(text: string): Promise<unknown>;
}

export const panelActions: PanelActions = {
  openSidecar: openOutputSidecar,
  reveal: revealItem,
  alert: (text) => showMessageDialog(text),
};

export interface ResultPanelProps {
  result: ShownResult;
  searchable?: ReactNode;
  onDismiss(): void;
  onSaveCertificate(): void;
  survivor?: SurvivorHandler;
  actions?: PanelActions;
}

const NO_HIDDEN_CONTENT = 'No hidden layers, embedded files or comments';

/** What the result says of the other applications' comments the output no longer holds. */
export function removedCommentsNote(n: number): string {
  return n === 1 ? '1 comment made in another application was removed' : `${n} comments made in other applications were removed`;
}

/**
 * The view as the result shows it: when comments made in other applications
 * were removed, the output holding none is no longer said as if the file
 * never had any; the removal is said under information instead.
 */
export function viewWithRemovedComments(view: CheckResultView, removed: number): CheckResultView {
  if (removed <= 0) return view;
  const checked = notesOf(view, 'checked').map((n) => (n.text === NO_HIDDEN_CONTENT ? { ...n, text: 'No hidden layers or embedded files' } : n));
  return { ...view, checked, information: [{ text: removedCommentsNote(removed) }, ...notesOf(view, 'information')] };
}

/** The view with what the delivery left out of the person's own markup said first under information. */
export function viewWithLeftOutMarkup(view: CheckResultView, leftOut: string | undefined): CheckResultView {
  if (leftOut === undefined) return view;
  return { ...view, information: [{ text: leftOut }, ...notesOf(view, 'information')] };
}

function headline(s: RedactionSummary): string {
  const verdict = s.all_passed ? (s.sealed ? 'Redaction verified & sealed \u2713' : 'Redaction verified \u2014 not sealed') : 'Verification FAILED \u2717';
  const metadata = s.metadata_preserved_by_request ? 'preserved (by request)' : s.metadata_scrubbed ? 'scrubbed' : 'NOT scrubbed';
  return `${verdict} ${s.audit.length} region(s), metadata ${metadata}${s.signature_public_key ? ', signed' : ''}.`;
}

function Buttons({ summary, actions, onSaveCertificate }: { summary: RedactionSummary; actions: PanelActions; onSaveCertificate(): void }) {
  const run = (prefix: string, action: () => Promise<void>) => () => void action().catch((error: unknown) => actions.alert(prefix + errorText(error)));
  const button = 'rounded border border-neutral-400 bg-white px-2 py-0.5 text-sm hover:bg-neutral-100';
  return (
    <div className="mt-2 flex flex-wrap gap-2">
      <button type="button" className={button} onClick={run('Open report: ', () => actions.openSidecar(summary.audit_html_path))}>
        Open report
      </button>
      <button type="button" className={button} onClick={run('Open JSON: ', () => actions.openSidecar(summary.audit_log_path))}>
        Audit JSON
      </button>
      <button type="button" className={button} onClick={run('Reveal: ', () => actions.reveal(summary.output_path))}>
        {revealLabel()}
      </button>
      <button type="button" className={button} onClick={onSaveCertificate}>
        Save certificate
      </button>
    </div>
  );
}

/**
 * The panel above the page: never more than a third of the window's height
 * (what does not fit scrolls inside it), and folded on demand to one line,
 * its verdict and buttons, so the delivered page stays in view.
 */
function Foldable({
  testId,
  className,
  verdict,
  line,
  buttons,
  children,
}: {
  testId: string;
  className: string;
  verdict: ReactNode;
  /** The verdict in a few words, for the folded line. */
  line: ReactNode;
  buttons: ReactNode;
  children: ReactNode;
}) {
  const [folded, setFolded] = useState(false);
  const toggle = (
    <button type="button" className="shrink-0 text-sm text-blue-700 underline" aria-expanded={!folded} onClick={() => setFolded(!folded)}>
      {folded ? 'Show details' : 'Fold'}
    </button>
  );
  if (folded)
    return (
      <div data-testid={testId} data-folded="true" className={`flex flex-wrap items-center gap-x-3 gap-y-1 ${className}`}>
        <p className="font-semibold">{line}</p>
        <div className="[&>div]:mt-0">{buttons}</div>
        {toggle}
      </div>
    );
  return (
    <div data-testid={testId} className={`max-h-[33vh] overflow-y-auto ${className}`}>
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">{verdict}</div>
        {toggle}
      </div>
      {children}
    </div>
  );
}

function Dismiss({ onDismiss }: { onDismiss(): void }) {
  return (
    <button type="button" className="text-sm text-blue-700 underline" onClick={onDismiss}>
      dismiss
    </button>
  );
}

function Notes({ summary, searchable }: { summary: RedactionSummary; searchable?: ReactNode }) {
  return (
    <>
      <ul className="text-sm">
        {summary.warnings
          .filter((w) => !w.includes(KEYCHAIN_MARKER))
          .map((w, i) => (
            <li key={`w${i}`}>{`\u26a0 ${w}`}</li>
          ))}
        {summary.disclosures.map((d, i) => (
          <li key={`d${i}`} className="text-neutral-600">{`\u2139 ${d}`}</li>
        ))}
      </ul>
      {searchable}
    </>
  );
}

/**
 * The verified content's digest, and the file's own when they differ (a
 * password-protected output is the content encrypted): each named, so that
 * neither is taken for the other.
 */
export function outputDigests(summary: RedactionSummary): string {
  if (summary.published_sha256 === '' || summary.published_sha256 === summary.output_sha256) return `out ${shortHash(summary.output_sha256)}`;
  return `verified content ${shortHash(summary.output_sha256)} \u00b7 file ${shortHash(summary.published_sha256)}`;
}

function keyPart(summary: RedactionSummary): string {
  return summary.signature_public_key ? ` \u00b7 key ${shortHash(summary.signature_public_key)}` : '';
}

export function SurvivorActions({ item, survivor, onNote }: { item: ResultNote; survivor: SurvivorHandler; onNote(text: string | null): void }) {
  const regions = item.regions ?? [];
  if (regions.length === 0) return null;
  const pages = item.pages ?? [];
  const { redactAgain } = survivor;
  return (
    <span className="ml-2 inline-flex flex-wrap gap-1">
      {pages.slice(0, 5).map((page) => (
        <button key={`p${page}`} type="button" className="text-xs text-blue-700 underline" onClick={() => survivor.showPage(page)}>
          {pages.length === 1 ? 'Show me' : `Show page ${page}`}
        </button>
      ))}
      {redactAgain !== undefined &&
        regions.map((region, i) => (
          <button
            key={`r${region}`}
            type="button"
            className="text-xs text-blue-700 underline"
            onClick={() => void redactAgain(region, pages).then(onNote, (error: unknown) => onNote(errorText(error)))}
          >
            {regions.length === 1 ? 'Redact this occurrence too' : `Redact removed text ${i + 1} of ${regions.length} too`}
          </button>
        ))}
    </span>
  );
}

function ResultV2({ result, searchable, onDismiss, onSaveCertificate, survivor, actions }: Required<Pick<ResultPanelProps, 'actions'>> & ResultPanelProps) {
  const [note, setNote] = useState<string | null>(null);
  const { summary } = result;
  const view = viewWithLeftOutMarkup(viewWithRemovedComments(summary.audit_v2_view!, result.removedComments ?? 0), result.leftOutMarkup);
  const look = checkLook({ state: view.state, blocking: view.blocking });
  const buttons = <Buttons summary={summary} actions={actions} onSaveCertificate={onSaveCertificate} />;
  return (
    <Foldable
      testId="result-v2"
      className="border-b border-neutral-300 bg-white px-3 py-2"
      verdict={<CheckBanner look={look} title={LOOK_TITLES[look]} line={view.summary ?? ''} />}
      line={LOOK_TITLES[look]}
      buttons={buttons}
    >
      {sectionsFor(look, view).map((key) => (
        <CheckSection
          key={key}
          sectionKey={key}
          items={notesOf(view, key)}
          actionsFor={survivor === undefined ? undefined : (item) => <SurvivorActions item={item} survivor={survivor} onNote={setNote} />}
          pagesAsText={survivor === undefined}
        />
      ))}
      {note !== null && (
        <p data-testid="survivor-note" className="mt-1 text-sm text-amber-800">
          {note}
        </p>
      )}
      <ul data-testid="result-decided-by" className="mt-1 text-sm">
        {notesOf(view, 'decidedBy').map((n, i) => (
          <li key={i}>{n.text}</li>
        ))}
      </ul>
      <Notes summary={summary} searchable={searchable} />
      <p className="mt-1 font-mono text-xs">{`file ${shortHash(view.sha256)} \u00b7 in ${shortHash(summary.input_sha256)}${keyPart(summary)}`}</p>
      {buttons}
      <Dismiss onDismiss={onDismiss} />
    </Foldable>
  );
}

function KeychainAlert({ warning }: { warning: string }) {
  return (
    <div role="alert" className="my-1 rounded border border-red-600 bg-red-50 p-2 text-sm">
      <p className="font-semibold">Document NOT sealed — keyring access was denied</p>
      <p>{withoutKeychainMarker(warning)}</p>
      <p>Retry redaction: unlock your desktop keyring (and allow Veskar when it asks), then run the redaction again.</p>
    </div>
  );
}

export function ResultPanel(props: ResultPanelProps) {
  const actions = props.actions ?? panelActions;
  const { result, searchable, onDismiss, onSaveCertificate } = props;
  const { summary } = result;
  if (summary.audit_v2_view && !result.failed) return <ResultV2 {...props} actions={actions} />;
  const keychain = summary.warnings.filter((w) => w.includes(KEYCHAIN_MARKER));
  const failedEntries = summary.audit.map((entry, i) => ({ entry, i })).filter(({ entry }) => entry.verification.result === 'fail');
  // A failed delivery wrote nothing: an older file at its path is not this result.
  const buttons = result.failed ? null : <Buttons summary={summary} actions={actions} onSaveCertificate={onSaveCertificate} />;
  return (
    <Foldable
      testId="result-plain"
      className={`border-b px-3 py-2 ${summary.all_passed ? 'border-green-600 bg-green-50' : 'border-red-600 bg-red-50'}`}
      verdict={<p className="font-bold">{headline(summary)}</p>}
      line={headline(summary)}
      buttons={buttons}
    >
      {!summary.all_passed && (
        <ul className="text-sm">
          {failedEntries.map(({ entry, i }) => (
            <li key={i}>{`page ${entry.page + 1}: ${entry.verification.detail ?? ''}`}</li>
          ))}
        </ul>
      )}
      {keychain.map((w, i) => (
        <KeychainAlert key={i} warning={w} />
      ))}
      {!result.failed && result.leftOutMarkup !== undefined && <p className="text-sm text-neutral-600">{`\u2139 ${result.leftOutMarkup}`}</p>}
      {!result.failed && (result.removedComments ?? 0) > 0 && (
        <p className="text-sm text-neutral-600">{`\u2139 ${removedCommentsNote(result.removedComments!)}`}</p>
      )}
      <Notes summary={summary} searchable={searchable} />
      <p
        data-testid="result-digests"
        className="mt-1 font-mono text-xs"
      >{`${outputDigests(summary)} \u00b7 in ${shortHash(summary.input_sha256)}${keyPart(summary)}`}</p>
      {buttons}
      {(keychain.length === 0 || result.failed) && <Dismiss onDismiss={onDismiss} />}
    </Foldable>
  );
}
