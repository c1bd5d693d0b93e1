// The core's Check of any PDF: one wrapper per command, and its progress event.
import { invoke, listen, type Unlisten } from './invoke';

export interface ResultNote {
  text: string;
  pages?: number[];
  regions?: unknown[];
}

/** The core's verdict on one file; only the fields the interface reads are named. */
export interface CheckResultView {
  state: string;
  blocking?: boolean;
  summary?: string;
  pagesTotal?: number;
  sizeBytes?: number;
  producer?: string | null;
  checkedAt?: string;
  veskarVersion?: string;
  sha256?: string;
  checked?: ResultNote[];
  notChecked?: ResultNote[];
  problems?: ResultNote[];
  review?: ResultNote[];
  information?: ResultNote[];
  decisions?: ResultNote[];
  reasons?: ResultNote[];
  [field: string]: unknown;
}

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
