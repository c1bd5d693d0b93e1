// What happens to pending work when the window closes or the program is asked
// to quit. Every path asks the same question: the several-documents question
// as soon as a parked tab holds pending work (a single-document "Discard and
// Close" would drop that parked work unseen), else the single-document one.
import { anyPending, type PendingCount } from './tabs';

export interface LeaveQuestions {
  /** Several documents: true only when the user chose to discard them all. */
  askDiscardAll(n: number): Promise<boolean>;
  /** The active document: save, discard or cancel; true when the window may go. */
  confirmCloseWithSave(): Promise<boolean>;
}

export type LeaveQuestion = { kind: 'none' } | { kind: 'discard-all'; n: number } | { kind: 'single' };

export function leaveQuestion(count: PendingCount): LeaveQuestion {
  if (!anyPending(count)) return { kind: 'none' };
  if (count.parked > 0) return { kind: 'discard-all', n: count.parked + (count.active ? 1 : 0) };
  return { kind: 'single' };
}

/** True when the window may close or the program may end; a cancel or a closed box keeps everything. */
export async function mayLeave(count: PendingCount, questions: LeaveQuestions): Promise<boolean> {
  const question = leaveQuestion(count);
  switch (question.kind) {
    case 'none':
      return true;
    case 'discard-all':
      return questions.askDiscardAll(question.n);
    case 'single':
      return questions.confirmCloseWithSave();
  }
}

/**
 * Tells the core whether anything is unsaved, only when that answer changes.
 * The core starts out believing nothing is, and holds back exit requests
 * while it believes something is.
 */
export function unsavedFlag(send: (unsaved: boolean) => void): (unsaved: boolean) => void {
  let told = false;
  return (unsaved) => {
    if (unsaved === told) return;
    told = unsaved;
    send(unsaved);
  };
}
