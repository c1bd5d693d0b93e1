// How a folder run's state is worded on its tab: the status it shows, its
// banner, its summary, its totals and the groups its files fall into.
import type { BannerLook } from '../check/look';
import { isNeedsYou, type RunStatus } from './manifest';
import { fileNeedsYou, outputNeedsReview, type FileOutcome, type FolderRunState, type OutputVerdict, type RecordHolds } from './run';

export type GroupKey = 'needsYou' | 'producedWithWarnings' | 'produced' | 'noOccurrences' | 'alreadyProduced';

export const GROUP_ORDER: readonly GroupKey[] = ['needsYou', 'producedWithWarnings', 'produced', 'noOccurrences', 'alreadyProduced'];

export const GROUP_HEADINGS: Record<GroupKey, string> = {
  needsYou: 'Needs you',
  producedWithWarnings: 'Produced with warnings',
  produced: 'Produced',
  noOccurrences: 'No occurrences',
  alreadyProduced: 'Already produced',
};

export { fileNeedsYou, outputNeedsReview };

/** Complete, and its look, only when every output is Safe to Send (records made before the run's status said so too). */
export function displayedRunStatus(state: FolderRunState): RunStatus {
  if (state.status === 'complete' && state.files.some(fileNeedsYou)) return 'incomplete';
  return state.status;
}

export function groupOf(f: FileOutcome): GroupKey {
  if (outputNeedsReview(f)) return 'needsYou';
  switch (f.disposition) {
    case 'produced':
      return (f.output?.warnings_count ?? 0) > 0 ? 'producedWithWarnings' : 'produced';
    case 'no_occurrences':
      return 'noOccurrences';
    case 'already_produced':
      return 'alreadyProduced';
    default:
      return 'needsYou';
  }
}

export function groupFiles(files: readonly FileOutcome[]): [GroupKey, FileOutcome[]][] {
  const groups = new Map<GroupKey, FileOutcome[]>();
  for (const f of files) groups.set(groupOf(f), [...(groups.get(groupOf(f)) ?? []), f]);
  return GROUP_ORDER.filter((k) => groups.has(k)).map((k) => [k, groups.get(k) ?? []]);
}

export interface RunTotals {
  files: number;
  /** Produced in this run, whatever their verdict. */
  produced: number;
  withWarnings: number;
  noOccurrences: number;
  alreadyProduced: number;
  /** Every output (produced or carried) by its own verdict. */
  verdicts: Record<OutputVerdict, number>;
  /** Files for which nothing was written and that need the user. */
  unwritten: number;
  needYou: number;
}

export function runTotals(files: readonly FileOutcome[]): RunTotals {
  const t: RunTotals = {
    files: files.length,
    produced: 0,
    withWarnings: 0,
    noOccurrences: 0,
    alreadyProduced: 0,
    verdicts: { safe_to_send: 0, needs_review: 0, unsafe: 0 },
    unwritten: 0,
    needYou: 0,
  };
  for (const f of files) {
    if (f.disposition === 'produced') t.produced += 1;
    if (f.disposition === 'produced' && (f.output?.warnings_count ?? 0) > 0) t.withWarnings += 1;
    if (f.disposition === 'no_occurrences') t.noOccurrences += 1;
    if (f.disposition === 'already_produced') t.alreadyProduced += 1;
    if (f.output !== undefined) t.verdicts[f.output.verdict] += 1;
    if (isNeedsYou(f.disposition)) t.unwritten += 1;
    if (fileNeedsYou(f)) t.needYou += 1;
  }
  return t;
}

function reviewSentence(t: RunTotals): string {
  const n = t.needYou - t.unwritten;
  const kinds = [
    t.verdicts.needs_review > 0 ? `${t.verdicts.needs_review} Needs Review` : '',
    t.verdicts.unsafe > 0 ? `${t.verdicts.unsafe} unsafe` : '',
  ].filter((k) => k !== '');
  return `${n === 1 ? '1 output was' : `${n} outputs were`} written, but ${n === 1 ? 'its' : 'their'} own report does not say Safe to Send (${kinds.join(', ')}) \u2014 review ${n === 1 ? 'it' : 'them'} before sending.`;
}

export const STATUS_LOOKS: Record<RunStatus, BannerLook> = {
  in_progress: 'running',
  complete: 'safe',
  cancelled: 'error',
  incomplete: 'blocking',
};

export function runStatusTitle(status: RunStatus, needYou: number): string {
  switch (status) {
    case 'in_progress':
      return 'Redacting\u2026';
    case 'complete':
      return 'Complete production';
    case 'cancelled':
      return `Stopped \u2014 ${needYou} file(s) need you`;
    case 'incomplete':
      return `Incomplete production \u2014 ${needYou} file(s) need you`;
  }
}

export function summaryLine(state: FolderRunState, hasRecord: boolean): string {
  const files = state.files;
  const status = displayedRunStatus(state);
  const outputs = files.filter((f) => f.output !== undefined);
  const allSealed = outputs.length > 0 && outputs.every((f) => f.output?.sealed === true);
  const t = runTotals(files);
  if (status === 'complete') {
    let line = 'Every input is produced, already produced, or had no occurrences.';
    if (hasRecord)
      line += allSealed
        ? ` Each output is sealed on its own, and the signed record lists all ${files.length} files.`
        : ` The signed record lists all ${files.length} files.`;
    else if (allSealed) line += ' Each output is sealed on its own.';
    return line;
  }
  if (status === 'cancelled') {
    const cancelled = files.filter((f) => f.disposition === 'cancelled').length;
    if (state.endedByFailure === true) return failureLine(files.length - cancelled, files.length, state.recordHolds, state.unpublished);
    return `You stopped the run after ${files.length - cancelled} of ${files.length} files. The ${cancelled} it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.`;
  }
  if (status === 'incomplete') {
    const sentences: string[] = [];
    if (t.unwritten > 0)
      sentences.push(t.unwritten === 1 ? 'Nothing was written for the file below.' : `Nothing was written for the ${t.unwritten} files below.`);
    if (t.needYou > t.unwritten) sentences.push(reviewSentence(t));
    const first = sentences.join(' ');
    const these = t.needYou === 1 ? 'this one' : 'these';
    if (t.needYou === files.length) return hasRecord ? `${first} The signed record lists every file, including ${these}.` : first;
    // The files that are done: outputs that are Safe to Send, and files
    // without occurrences.
    const safeProduced = files.filter((f) => f.disposition === 'produced' && !outputNeedsReview(f)).length;
    const safeCarried = files.filter((f) => f.disposition === 'already_produced' && !outputNeedsReview(f)).length;
    const parts: string[] = [];
    if (safeProduced > 0) parts.push(`${safeProduced} produced${allSealed ? ' and sealed' : ''}`);
    if (t.noOccurrences > 0) parts.push(`${t.noOccurrences} with no occurrences`);
    if (safeCarried > 0) parts.push(`${safeCarried} already produced`);
    const others = files.length - t.needYou;
    const done = `The other ${others} ${others > 1 ? 'are' : 'is'} done \u2014 ${parts.join(', ')}`;
    return `${first} ${done}${hasRecord ? ` \u2014 and the signed record lists every file, including ${these}.` : '.'}`;
  }
  return 'Every file below that needs you is listed first. Nothing was written for those.';
}

const outputsText = (n: number) => (n === 1 ? '1 output' : `${n} outputs`);

/**
 * A run a write failure ended, said as far as the record in the output
 * folder holds it: the record written last, which may be one from before
 * the failure when the folder could not take the final one.
 */
export function failureLine(reached: number, files: number, holds: RecordHolds | null | undefined, unpublished?: string): string {
  const head =
    unpublished === undefined
      ? `The run ended after ${reached} of ${files} files because the output folder could not be written.`
      : `The run ended after ${reached} of ${files} files because the output folder is full: the output of ${unpublished} was not published, and neither it nor its reports were left there.`;
  if (holds === null || holds === undefined) return `${head} No record of this run could be written there, and no output of it was published.`;
  const carried = 'once the folder can be written again (free some space), continue the run: the outputs the record lists are carried, not redone.';
  if (holds.final)
    return `${head} The record in the output folder lists the ${outputsText(holds.outputs)} written before that and the ${holds.cancelled} file(s) it had not reached as cancelled; ${carried}`;
  return `${head} The record in the output folder could not be brought up to date: it lists the ${outputsText(holds.outputs)} written before that, and the run as unfinished; ${carried}`;
}

export function bannerLine(state: FolderRunState, total: number, running: boolean, stopping: boolean, hasRecord: boolean): string {
  const done = state.files.length;
  if (running && stopping)
    return `Stopping after the current file. ${done} of ${total} files done; files not yet reached are recorded as cancelled, and this tab closes when the run has stopped.`;
  if (running)
    return `${done} of ${total} files done. Outputs are written one at a time, each sealed on its own; a failed file is queued for you and the run continues.`;
  if (state.status !== 'in_progress') return summaryLine(state, hasRecord);
  return 'Every file below that needs you is listed first. Nothing was written for those.';
}

export function finishedAtText(iso: string): string {
  return new Date(iso).toLocaleString('en-GB', {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** "Continue the run (…)" after a stop, a re-run otherwise; null when nothing needs the user. */
export function resumeLabel(state: FolderRunState): string | null {
  const status = displayedRunStatus(state);
  // An output that needs review is judged by the user, not made again: only
  // files for which nothing was written are re-run.
  const n = runTotals(state.files).unwritten;
  if (status === 'complete' || n === 0) return null;
  if (status === 'cancelled') return `Continue the run (${n === 1 ? '1 file' : `${n} files`})`;
  // Named by what it re-runs: the count of files that need you is the
  // banner's, outputs to review among them.
  return n === 1 ? 'Re-run the file with nothing written' : `Re-run the ${n} files with nothing written`;
}

export function openLabel(f: FileOutcome): string {
  const page = f.pages?.[0];
  if (f.output !== undefined) return page === undefined ? 'Open output' : `Open output at page ${page + 1}`;
  return page === undefined ? 'Open' : `Open at page ${page + 1}`;
}

// What a button held by a plan says instead of its name: one plan runs at a
// time, so a button may have to wait for another tab's.
export const PLANNING_RUN = 'Planning the run\u2026';
export const WAITING_FOR_PLAN = 'Waiting for another run\u2019s plan\u2026';
export const CHECKING_OUTPUT = 'Checking the output folder\u2026';
