// The core's Check of any PDF: one wrapper per command, and its progress event.
import { invoke, listen, type Unlisten } from './invoke';

export type { CheckResultView, ResultNote } from './results';
import type { CheckResultView } from './results';

export interface CheckStep {
  label: string;
  state: string;
}

export interface CheckProgress {
  done: number;
  total: number;
  steps: CheckStep[];
}

export type CheckReportKind = 'sealed_report' | 'certificate' | 'report';

/** The sentence the core answers for a Check stopped by a cancel, whoever sent it. */
export const CHECK_CANCELLED = 'Check cancelled';

export async function checkPdf(path: string): Promise<CheckResultView> {
  const answer = await invoke('check_pdf', { path });
  if (answer === null || typeof answer !== 'object' || typeof (answer as { state?: unknown }).state !== 'string')
    throw new Error('the core answered something other than a check result');
  return answer as CheckResultView;
}

export async function cancelCheck(): Promise<void> {
  await invoke('cancel_check');
}

/** Publishes a report of the last Check of |path| beside it; answers the written file's path. */
export async function saveCheckReport(path: string, kind: CheckReportKind): Promise<string> {
  const answer = await invoke('save_check_report', { path, kind });
  if (typeof answer !== 'string') throw new Error('the core answered something other than a path');
  return answer;
}

export function onCheckProgress(handler: (progress: CheckProgress) => void): Promise<Unlisten> {
  return listen<CheckProgress>('check-progress', handler);
}
