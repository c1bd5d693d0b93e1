// Questions that must look native (unsaved work at close and quit) go to the
// shell's message box rather than the interface's own frame.
import { setUnsavedState } from '../bridge/core';
import { showMessageBox, type MessageKind } from '../bridge/shell';

export type MessageButtons = { ok: string } | { ok: string; cancel: string } | { yes: string; no: string; cancel: string };

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
  /** Without buttons: a single button with this label. */
  okLabel?: string;
}

function labels(options: MessageOptions): string[] {
  const buttons: MessageButtons = options.buttons ?? { ok: options.okLabel ?? 'Ok' };
  if ('yes' in buttons) return [buttons.yes, buttons.no, buttons.cancel];
  if ('cancel' in buttons) return [buttons.ok, buttons.cancel];
  return [buttons.ok];
}

/** The label of the button chosen; "Cancel" when the box was closed without one. */
export async function showMessageDialog(message: string, options: MessageOptions = {}): Promise<string> {
  const request: Parameters<typeof showMessageBox>[0] = { message, buttons: labels(options) };
  if (options.title !== undefined) request.title = options.title;
  if (options.kind !== undefined) request.kind = options.kind;
  return (await showMessageBox(request)) ?? 'Cancel';
}

/**
 * A yes-or-no question in the shell's own message box (never the webview's,
 * whose box names the page's address and looks foreign on every desktop).
 */
export async function confirmInShell(message: string, options: { title?: string; ok?: string; kind?: MessageKind } = {}): Promise<boolean> {
  const ok = options.ok ?? 'OK';
  const request: MessageOptions = { buttons: { ok, cancel: 'Cancel' } };
  if (options.title !== undefined) request.title = options.title;
  if (options.kind !== undefined) request.kind = options.kind;
  const answer = await showMessageDialog(message, request);
  return answer === 'Ok' || answer === ok;
}

export type SaveChoice = 'save' | 'discard' | 'cancel';

export async function askSaveBeforeClose(): Promise<SaveChoice> {
  const answer = await showMessageDialog('This document has edits that may not have been saved. Save before closing?', {
    title: 'Unsaved changes',
    kind: 'warning',
    buttons: { yes: 'Save', no: 'Discard and Close', cancel: 'Cancel' },
  });
  if (answer === 'Yes' || answer === 'Save') return 'save';
  if (answer === 'No' || answer === 'Discard and Close') return 'discard';
  return 'cancel';
}

/**
 * Whether the document may close: asks first; a save that answers false
 * (cancelled or failed) keeps it open, and Discard runs |discard| first.
 * Closing clears the unsaved flag.
 */
export async function confirmCloseWithSave(save: () => Promise<boolean>, discard: () => Promise<void> = async () => {}): Promise<boolean> {
  const choice = await askSaveBeforeClose();
  if (choice === 'cancel') return false;
  if (choice === 'save' && !(await save())) return false;
  if (choice === 'discard') await discard();
  await setUnsavedState(false);
  return true;
}

/** Whether every open document may be discarded; doing so runs |discard| and clears the unsaved flag. */
export async function askDiscardAll(n: number, discard: () => Promise<void> = async () => {}): Promise<boolean> {
  const answer = await showMessageDialog(
    `${n} open documents have edits that may not have been saved. Save works one document at a time — Cancel, then switch to each tab and save it, or discard them all and close.`,
    {
      title: 'Unsaved changes in several documents',
      kind: 'warning',
      buttons: { ok: 'Discard All and Close', cancel: 'Cancel' },
    },
  );
  if (answer !== 'Ok' && answer !== 'Discard All and Close') return false;
  await discard();
  await setUnsavedState(false);
  return true;
}
