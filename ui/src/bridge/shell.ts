// The shell's own operations ("plugin:" calls): the native message box,
// process exit, closing the window, the program's version and the events the
// window sends to the page.
import { invoke, listen, type Unlisten } from './invoke';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageBoxRequest {
  message: string;
  title?: string;
  kind?: MessageKind;
  /** One to three labels, in the order they are shown. */
  buttons: string[];
}

/** The label of the button chosen, or null when the box was closed without one. */
export async function showMessageBox(request: MessageBoxRequest): Promise<string | null> {
  const args: Record<string, unknown> = { message: request.message, buttons: request.buttons };
  if (request.title !== undefined) args.title = request.title;
  if (request.kind !== undefined) args.kind = request.kind;
  const answer = await invoke('plugin:dialog|message', args);
  return typeof answer === 'string' ? answer : null;
}

/** Ends the program with |code|; a request with a code is never held back. */
export async function exitProcess(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

export async function destroyWindow(): Promise<void> {
  await invoke('plugin:window|destroy');
}

export async function appVersion(): Promise<string> {
  const answer = await invoke('plugin:app|version');
  if (typeof answer !== 'string') throw new Error('the shell answered no version');
  return answer;
}

/** A document the system, a file drop or the recent list asks to open; already approved for reading. */
export function onOpenDocument(handler: (path: string) => void): Promise<Unlisten> {
  return listen<string>('open-document', handler);
}

/** A native menu item the shell does not handle itself, by its id. */
export function onMenu(handler: (id: string) => void): Promise<Unlisten> {
  return listen<string>('menu', handler);
}

/** An exit request held back because edits may be unsaved. */
export function onQuitRequested(handler: () => void): Promise<Unlisten> {
  return listen<unknown>('quit-requested', () => handler());
}

/** The window's close button while the page listens: the window stays until the page decides. */
export function onCloseRequested(handler: () => void): Promise<Unlisten> {
  return listen<unknown>('close-requested', () => handler());
}

/** Opens an http(s) address in the system's browser; the shell refuses any other scheme. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

/** The file manager shows the file in its folder. */
/** Shows one of the program's own help pages ("help" or "security") in the user's browser. */
export async function openHelpPage(page: 'help' | 'security'): Promise<void> {
  await invoke('open_help_page', { page });
}

export async function revealItem(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { path });
}
