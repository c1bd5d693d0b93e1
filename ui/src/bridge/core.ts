// One wrapper per command of the core's files, dialogs and recent list. The
// rest of the interface calls these and never spells a command name or an
// argument key.
import { invoke, invokeBytes } from './invoke';

export interface FileFilter {
  name: string;
  /** Without dots: "pdf", not ".pdf". */
  extensions: string[];
}

/** The one coded error the interface interprets: a rejected open password. */
export class WrongPasswordError extends Error {
  constructor() {
    super('incorrect password');
    this.name = 'WrongPasswordError';
  }
}

const WRONG_PASSWORD_MARK = 'WRONG_PASSWORD';

/** The core's answer to a password that does not open the file, as every command that takes one words it. */
export function isWrongPasswordAnswer(error: unknown): boolean {
  return String(error instanceof Error ? error.message : error).includes(WRONG_PASSWORD_MARK);
}

// A dialog the user cancelled answers null (or nothing): never an error.
function pathOrNull(answer: unknown): string | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== 'string') throw new Error('the core answered something other than a path');
  return answer;
}

function textList(answer: unknown): string[] {
  if (!Array.isArray(answer) || !answer.every((item) => typeof item === 'string')) throw new Error('the core answered something other than a list of texts');
  return answer;
}

export async function pickOpenPath(filters: FileFilter[], defaultPath?: string | null): Promise<string | null> {
  return pathOrNull(await invoke('pick_open_path', { filters, defaultPath: defaultPath ?? null }));
}

export function pickDocumentPath(defaultPath?: string | null): Promise<string | null> {
  return pickOpenPath(
    [
      { name: 'Documents', extensions: ['pdf', 'eml'] },
      { name: 'PDF', extensions: ['pdf'] },
      { name: 'Email', extensions: ['eml'] },
    ],
    defaultPath,
  );
}

export function pickPdfPath(): Promise<string | null> {
  return pickOpenPath([{ name: 'PDF', extensions: ['pdf'] }]);
}

export function pickVerifyPath(): Promise<string | null> {
  return pickOpenPath([
    { name: 'PDF or production manifest', extensions: ['pdf', 'json'] },
    { name: 'PDF', extensions: ['pdf'] },
    { name: 'Production manifest', extensions: ['json'] },
  ]);
}

/** The report of a password-protected output, chosen when it is not beside the file under its own name. */
export function pickReportPath(): Promise<string | null> {
  return pickOpenPath([{ name: 'Veskar report', extensions: ['json'] }]);
}

export interface PickedImage {
  bytes: Uint8Array;
  mime: 'image/png' | 'image/jpeg';
}

export function imageMime(path: string): PickedImage['mime'] {
  return path.toLowerCase().endsWith('.png') ? 'image/png' : 'image/jpeg';
}

export async function pickSignatureImage(): Promise<PickedImage | null> {
  const path = await pickOpenPath([{ name: 'Image', extensions: ['png', 'jpg', 'jpeg'] }]);
  if (path === null) return null;
  return { bytes: await readFileBytes(path), mime: imageMime(path) };
}

export function readFileBytes(path: string): Promise<Uint8Array> {
  return invokeBytes('read_file_bytes', { path });
}

export async function listRecentFileNames(): Promise<string[]> {
  return textList(await invoke('list_recent_file_names'));
}

/** The document arrives later as an "open-document" event. */
export async function openRecentFile(index: number): Promise<void> {
  await invoke('open_recent_file', { index });
}

export async function takePendingOpenPaths(): Promise<string[]> {
  return textList(await invoke('take_pending_open_paths'));
}

export async function decryptPdf(input: Uint8Array, password: string): Promise<Uint8Array> {
  try {
    return await invokeBytes('decrypt_pdf', { input, password });
  } catch (error) {
    if (isWrongPasswordAnswer(error)) throw new WrongPasswordError();
    throw error;
  }
}

export interface WriteAnswer {
  stripped_veskar_evidence: boolean;
}

export async function writeFileBytes(path: string, contents: Uint8Array): Promise<WriteAnswer> {
  const answer = (await invoke('write_file_bytes', { path, contents })) as Partial<WriteAnswer> | null;
  return { stripped_veskar_evidence: answer?.stripped_veskar_evidence === true };
}

export async function openOutputSidecar(path: string): Promise<void> {
  await invoke('open_output_sidecar', { path });
}

/** Proves a chosen output folder can be written: the core makes and removes a probe file there. */
export async function probeOutputFolder(dir: string): Promise<void> {
  await invoke('probe_output_folder', { dir });
}

export async function openOutputFolder(dir: string): Promise<void> {
  await invoke('open_output_folder', { dir });
}

export interface PrintOutcome {
  native: boolean;
  strippedEvidence: boolean;
}

export async function printPdf(contents: Uint8Array): Promise<PrintOutcome> {
  const answer = (await invoke('print_pdf', { contents })) as {
    native?: unknown;
    stripped_veskar_evidence?: unknown;
  } | null;
  return { native: answer?.native === true, strippedEvidence: answer?.stripped_veskar_evidence === true };
}

export async function printWillHandOff(): Promise<boolean> {
  return (await invoke('print_will_hand_off')) === true;
}

export async function pickSaveDir(): Promise<string | null> {
  return pathOrNull(await invoke('pick_save_dir', {}));
}

export async function pickSavePath(defaultPath: string, filter: FileFilter): Promise<string | null> {
  return pathOrNull(await invoke('pick_save_path', { defaultPath, filterName: filter.name, filterExtensions: filter.extensions }));
}

export async function pickSourceDir(): Promise<string | null> {
  return pathOrNull(await invoke('pick_source_dir'));
}

export async function listPdfsUnder(dir: string): Promise<string[]> {
  return textList(await invoke('list_pdfs_under', { dir }));
}

export async function pathExists(path: string): Promise<boolean> {
  return (await invoke('path_exists', { path })) === true;
}

/** The flag that decides whether an exit request is held back; failures are ignored. */
export async function setUnsavedState(unsaved: boolean): Promise<void> {
  try {
    await invoke('set_unsaved_state', { unsaved });
  } catch {
    // Nothing the user could act on: the flag is set again at the next change.
  }
}

export interface KeyRemovalResult {
  seal_key_removed: boolean;
  pades_key_removed: boolean;
  /** The imported certificate chain and any older key files are gone. */
  files_removed: boolean;
}

export async function removeSigningKeys(): Promise<KeyRemovalResult> {
  const answer = (await invoke('remove_signing_keys')) as Partial<KeyRemovalResult> | null;
  return {
    seal_key_removed: answer?.seal_key_removed === true,
    pades_key_removed: answer?.pades_key_removed === true,
    files_removed: answer?.files_removed === true,
  };
}

export async function setAcceptInApp(accept: boolean): Promise<void> {
  await invoke('set_accept_in_app', { accept });
}
