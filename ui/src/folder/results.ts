// How a folder run's state is worded on its tab: the status it shows, its
// banner, its summary, its totals and the groups its files fall into.
import type { BannerLook } from '../check/look';
import { isNeedsYou, type RunStatus } from './manifest';
import type { FileOutcome, FolderRunState } from './run';

export type GroupKey = 'needsYou' | 'producedWithWarnings' | 'produced' | 'noOccurrences' | 'alreadyProduced';

export const GROUP_ORDER: readonly GroupKey[] = ['needsYou', 'producedWithWarnings', 'produced', 'noOccurrences', 'alreadyProduced'];

export const GROUP_HEADINGS: Record<GroupKey, string> = {
  needsYou: 'Needs you',
  producedWithWarnings: 'Produced with warnings',
  produced: 'Produced',
  noOccurrences: 'No occurrences',
  alreadyProduced: 'Already produced',
};

export function displayedRunStatus(state: FolderRunState): RunStatus {
  if (state.status === 'complete' && state.files.some((f) => isNeedsYou(f.disposition))) return 'incomplete';
  return state.status;
}

export function groupOf(f: FileOutcome): GroupKey {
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
  produced: number;
  withWarnings: number;
  noOccurrences: number;
  alreadyProduced: number;
  needYou: number;
}

export function runTotals(files: readonly FileOutcome[]): RunTotals {
  const t: RunTotals = { files: files.length, produced: 0, withWarnings: 0, noOccurrences: 0, alreadyProduced: 0, needYou: 0 };
  for (const f of files) {
    const g = groupOf(f);
    if (g === 'produced' || g === 'producedWithWarnings') t.produced += 1;
    if (g === 'producedWithWarnings') t.withWarnings += 1;
    if (g === 'noOccurrences') t.noOccurrences += 1;
    if (g === 'alreadyProduced') t.alreadyProduced += 1;
    if (g === 'needsYou') t.needYou += 1;
  }
  return t;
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
    return `You stopped the run after ${files.length - cancelled} of ${files.length} files. The ${cancelled} it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.`;
  }
  if (status === 'incomplete') {
    const one = t.needYou === 1;
    const first = one ? 'Nothing was written for the file below.' : `Nothing was written for the ${t.needYou} files below.`;
    const these = one ? 'this one' : 'these';
    if (t.needYou === files.length) return hasRecord ? `${first} The signed record lists every file, including ${these}.` : first;
    const parts: string[] = [];
    if (t.produced > 0) parts.push(`${t.produced} produced${allSealed ? ' and sealed' : ''}`);
    if (t.noOccurrences > 0) parts.push(`${t.noOccurrences} with no occurrences`);
    if (t.alreadyProduced > 0) parts.push(`${t.alreadyProduced} already produced`);
    const others = files.length - t.needYou;
    const done = `The other ${others} ${others > 1 ? 'are' : 'is'} done \u2014 ${parts.join(', ')}`;
    return `${first} ${done}${hasRecord ? ` \u2014 and the signed record lists every file, including ${these}.` : '.'}`;
  }
  return 'Every file below that needs you is listed first. Nothing was written for those.';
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
  const n = runTotals(state.files).needYou;
  if (status === 'complete' || n === 0) return null;
  if (status === 'cancelled') return `Continue the run (${n === 1 ? '1 file' : `${n} files`})`;
  return n === 1 ? 'Re-run the file that needs you' : `Re-run the ${n} files that need you`;
}

export function openLabel(f: FileOutcome): string {
  const page = f.pages?.[0];
  if (f.output !== undefined) return page === undefined ? 'Open output' : `Open output at page ${page + 1}`;
  return page === undefined ? 'Open' : `Open at page ${page + 1}`;
}
