// Every way a document reaches the window (the Open dialog, the recent list,
// a drop, the system, a Check tab's "Open in Edit", an e-mail) ends here: one
// routine that asks for the open password, never opens a path twice, checks
// the file behind the editor and offers the saved review of the same bytes.
import { WrongPasswordError } from '../bridge/core';
import type { CheckResultView } from '../bridge/check';
import { baseName } from '../bridge/paths';
import { isCheckCancelled } from '../check/CheckScreen';
import { checkLook } from '../check/look';
import type { BackgroundCheck } from '../check/strip';
import type { EmailMessage } from '../email/message';
import { emailProgressText, type EmailPdf, type EmailProgress } from '../email/toPdf';
import { formatSize } from '../check/format';
import { freshDocument, type Annotation, type TabSnapshot } from '../tabs/document';
import { openInNewTab, removeTab, switchTab, type TabsState } from '../tabs/tabs';
import type { ReviewHooks } from './reviewHooks';
import { checkTabFor, documentTabFor, withCheckTab, withCheckTabBehind, withDocumentBehind } from './tabsFor';
import { errorText } from '../dialogs/errorText';

export const COULD_NOT_OPEN = 'Could not open file';

/** What a PDF's first look at its bytes tells: whether it is encrypted although it opened. */
export interface PdfProbe {
  encrypted: boolean;
}

export interface OpenerServices extends ReviewHooks {
  readFileBytes(path: string): Promise<Uint8Array>;
  pickDocumentPath(): Promise<string | null>;
  pickPdfPath(): Promise<string | null>;
  /** Opens the bytes in the renderer and lets go of them; a password-protected file rejects with "PasswordException". */
  probePdf(bytes: Uint8Array): Promise<PdfProbe>;
  decryptPdf(bytes: Uint8Array, password: string): Promise<Uint8Array>;
  /** Shows the password dialog (emptied, with the wrong-password line when |wrong|); null when cancelled. */
  askPassword(fileName: string, wrong: boolean): Promise<string | null>;
  closePassword(): void;
  parseEmail(bytes: Uint8Array): Promise<EmailMessage>;
  emailToPdf(message: EmailMessage, onProgress: (progress: EmailProgress) => void): Promise<EmailPdf>;
  checkPdfOnce(path: string): Promise<CheckResultView>;
  alwaysOpenInEdit(): boolean;
}

export interface OpenerWindow {
  tabs(): TabsState;
  /** Replaces the tabs; |restored| when a parked document comes back as it was left. */
  show(state: TabsState, restored: boolean): void;
  setOpening(on: boolean): void;
  /**
   * The window is working on the tab in front (an Apply, a replace, a name list, a folder
   * step): nothing may take that tab's place until it ends, so what opens meanwhile opens behind.
   */
  working(): boolean;
  /** What a long open is doing, shown while it runs; null when it ends. */
  openingStatus?(text: string | null): void;
  showError(title: string, text: string): void;
  /** The background Check of a path: set, or changed only while it still exists (undefined drops it). */
  setBackground(path: string, change: (entry: BackgroundCheck | undefined) => BackgroundCheck | undefined): void;
}

export function emailNotice(pdf: Pick<EmailPdf, 'bodyWasHtml' | 'attachmentCount' | 'unshownCount'>): string {
  let text = 'Converted email to a redactable PDF (in memory \u2014 nothing written to disk until you save). Remote content was not loaded.';
  if (pdf.bodyWasHtml) text += ' HTML body rendered as text.';
  if (pdf.attachmentCount > 0) text += ` ${pdf.attachmentCount} attachment(s) listed, not extracted.`;
  if (pdf.unshownCount > 0) text += ` ${pdf.unshownCount} character(s) the font can't show appear as "?".`;
  return text;
}

/** The tab path of a converted e-mail: nothing is ever written there unless the user saves. */
export function emailTabPath(path: string): string {
  return path.replace(/\.eml$/i, '') + '.eml.pdf';
}

const isEmail = (path: string) => /\.eml$/i.test(path);

/** How an open ended: a new tab, the path's existing tab, the user said no, or an error was shown. */
export type OpenOutcome = 'opened' | 'switched' | 'cancelled' | 'failed';

interface Loaded {
  bytes: Uint8Array;
  decrypted: boolean;
}

export type Opener = ReturnType<typeof createOpener>;

export function createOpener(services: OpenerServices, win: OpenerWindow) {
  let openings = 0;
  // How many times the person has chosen a tab. An open that ends after they
  // chose one since it began puts its tab behind: what they chose stays in front.
  let choices = 0;
  const choiceSince = () => {
    const then = choices;
    return () => choices === then;
  };
  const opening = (step: 1 | -1) => {
    openings += step;
    win.setOpening(openings > 0);
  };

  async function askUntilRight(fileName: string, bytes: Uint8Array): Promise<Loaded | null> {
    let wrong = false;
    for (;;) {
      const password = await services.askPassword(fileName, wrong);
      if (password === null) return null;
      try {
        const decrypted = await services.decryptPdf(bytes, password);
        services.closePassword();
        return { bytes: decrypted, decrypted: true };
      } catch (error) {
        if (!(error instanceof WrongPasswordError)) {
          services.closePassword();
          throw error;
        }
        wrong = true;
      }
    }
  }

  /** Bytes the editor can work on, or null when the user cancelled the password. */
  async function loadWithPassword(fileName: string, bytes: Uint8Array): Promise<Loaded | null> {
    let probe: PdfProbe;
    try {
      probe = await services.probePdf(bytes);
    } catch (error) {
      if ((error as { name?: unknown } | null)?.name !== 'PasswordException') throw error;
      return askUntilRight(fileName, bytes);
    }
    // Encrypted for its permissions only: it opens without a password, but
    // the editor's writer refuses encrypted bytes, so it works on a decrypted copy.
    if (probe.encrypted) return { bytes: await services.decryptPdf(bytes, ''), decrypted: true };
    return { bytes, decrypted: false };
  }

  /** Switches to the document tab of |path| when there is one and |mayFront| allows it. */
  function switchToDocument(path: string, mayFront: () => boolean): boolean {
    const state = win.tabs();
    const id = documentTabFor(state, path);
    if (id === null) return false;
    if (!mayFront()) return true;
    const switched = switchTab(state, id, { busy: win.working() });
    if (switched !== null) win.show(switched.state, switched.restored !== null);
    return true;
  }

  async function addDocument(doc: TabSnapshot, path: string, mayFront: () => boolean): Promise<void> {
    // Annotations that cannot be read back stay in the file as they are; the open goes on.
    let annotations: Annotation[] = [];
    try {
      annotations = await services.readOwnAnnotations(doc.pdf.bytes);
    } catch (error) {
      console.warn('the own annotations could not be read back:', error);
    }
    const opened = { ...doc, annotations, hadAnnotations: annotations.length > 0 };
    // Behind only when a tab is in front to keep there.
    const keep = win.tabs().activeId !== null && (win.working() || !mayFront());
    if (keep) win.show(withDocumentBehind(win.tabs(), opened), false);
    else win.show(openInNewTab(win.tabs(), opened).state, false);
    try {
      await services.offerSessionRestore(opened.pdf.bytes, path);
    } catch (error) {
      console.warn('the saved review could not be offered:', error);
    }
  }

  async function openEmail(path: string, bytes: Uint8Array, mayFront: () => boolean): Promise<OpenOutcome> {
    const say = (text: string | null) => win.openingStatus?.(text);
    let pdf: EmailPdf;
    try {
      say(`Reading the e-mail (${formatSize(bytes.length)})\u2026`);
      const message = await services.parseEmail(bytes);
      pdf = await services.emailToPdf(message, (progress) => say(emailProgressText(progress)));
    } finally {
      say(null);
    }
    const tabPath = emailTabPath(path);
    if (switchToDocument(tabPath, mayFront)) return 'switched';
    const doc = { ...freshDocument({ path: tabPath, bytes: pdf.bytes }), emlNotice: emailNotice(pdf) };
    await addDocument(doc, tabPath, mayFront);
    return 'opened';
  }

  /** Opens one file into a new document tab. Never rejects: a failure is shown as "Could not open file". */
  async function openFile(path: string): Promise<OpenOutcome> {
    opening(1);
    const mayFront = choiceSince();
    try {
      const bytes = await services.readFileBytes(path);
      if (isEmail(path)) return await openEmail(path, bytes, mayFront);
      const loaded = await loadWithPassword(baseName(path), bytes);
      if (loaded === null) return 'cancelled';
      if (switchToDocument(path, mayFront)) return 'switched';
      await addDocument(freshDocument({ path, bytes: loaded.bytes }, loaded.decrypted), path, mayFront);
      return 'opened';
    } catch (error) {
      win.showError(COULD_NOT_OPEN, errorText(error));
      return 'failed';
    } finally {
      opening(-1);
    }
  }

  /**
   * The Check tab of |path|, in front when the person asked for it. Behind comes the
   * Check an open started in the background: the document it opened stays in front.
   */
  function openCheckTab(path: string, result: CheckResultView | null = null, place: 'front' | 'behind' = 'front'): void {
    const state = win.tabs();
    const id = checkTabFor(state, path);
    // With no tab in front there is nothing to keep there.
    const front = (place === 'front' || state.activeId === null) && !win.working();
    // Asked for in front, it is the person's choice of tab: an open still running ends behind it.
    if (front && place === 'front') tabChosen();
    if (id === null) return win.show(front ? withCheckTab(state, { path, result }) : withCheckTabBehind(state, { path, result }), false);
    if (!front) return;
    const switched = switchTab(state, id, { busy: false });
    if (switched !== null) win.show(switched.state, switched.restored !== null);
  }

  async function openWithBackgroundCheck(path: string): Promise<void> {
    const existed = documentTabFor(win.tabs(), path) !== null;
    const open = openFile(path);
    if (!existed) {
      win.setBackground(path, () => ({ phase: 'running', result: null, dismissed: false }));
      // A user who cancelled the password asked for nothing: no Check tab appears for that file.
      const thenCheckTab = (result: CheckResultView | null) =>
        void open.then((outcome) => {
          if (outcome !== 'cancelled') openCheckTab(path, result, 'behind');
        });
      services.checkPdfOnce(path).then(
        (result) => {
          win.setBackground(path, (entry) => entry && { phase: 'done', result, dismissed: entry.dismissed });
          if (checkLook(result) !== 'safe') thenCheckTab(result);
        },
        (error: unknown) => {
          win.setBackground(path, (entry) => entry && { phase: 'error', result: null, dismissed: entry.dismissed });
          // Stopped on purpose (the program is closing, or the user cancelled
          // a Check elsewhere): the strip says it did not run; no tab pops up.
          if (!isCheckCancelled(error)) thenCheckTab(null);
        },
      );
    }
    await open;
  }

  function openPath(path: string): Promise<unknown> {
    if (isEmail(path)) return openFile(path);
    if (services.alwaysOpenInEdit()) return openWithBackgroundCheck(path);
    openCheckTab(path);
    return Promise.resolve();
  }

  async function openViaPicker(): Promise<void> {
    opening(1);
    let path: string | null = null;
    try {
      path = await services.pickDocumentPath();
    } catch (error) {
      console.warn('open: file picker failed', error);
    } finally {
      opening(-1);
    }
    if (path !== null) await openPath(path);
  }

  let queue: Promise<unknown> = Promise.resolve();
  function queueOpen(path: string): Promise<unknown> {
    queue = queue.catch(() => undefined).then(() => openPath(path));
    return queue;
  }

  /** A Check tab's "Open in Edit": the document tab takes the Check tab's place. */
  async function openInEditFrom(checkTabId: number, path: string): Promise<void> {
    if ((await openFile(path)) === 'opened') win.show(removeTab(win.tabs(), checkTabId).state, false);
  }

  async function checkAnother(): Promise<void> {
    let path: string | null = null;
    try {
      path = await services.pickPdfPath();
    } catch (error) {
      console.warn('open: file picker failed', error);
    }
    if (path !== null) openCheckTab(path);
  }

  /** The person chose a tab (a click in the strip, a tab key): opens still running end behind it. */
  function tabChosen(): void {
    choices += 1;
  }

  return { openViaPicker, openPath, openFile, openWithBackgroundCheck, openCheckTab, queueOpen, openInEditFrom, checkAnother, loadWithPassword, tabChosen };
}
