// The refusal every plain copy meets while redactions are pending: a pending
// box is only drawn on screen, so a copy made now would show what it hides.

export type PendingAction = 'print' | 'export' | 'save' | 'extract' | 'sign';

const WORDS: Record<PendingAction, string> = {
  print: 'Printing',
  export: 'Exporting',
  save: 'Saving',
  extract: 'Extracting pages',
  sign: 'Signing',
};

export interface PendingBlock {
  title: string;
  body: string;
  next: string;
}

export function pendingBlock(count: number, action: PendingAction): PendingBlock | null {
  if (count === 0) return null;
  const one = count === 1;
  const word = WORDS[action];
  return {
    title: 'Apply your redactions first',
    body:
      `You have ${count} pending ${one ? 'redaction' : 'redactions'} that ${one ? "hasn't" : "haven't"} been applied. ` +
      `${word} now would leak the content under the ${one ? 'box' : 'boxes'} \u2014 pending redactions are on-screen only and are NOT removed from the output.`,
    next: `Apply & verify removes the content and checks the result. Then try ${word.toLowerCase()} again.`,
  };
}
