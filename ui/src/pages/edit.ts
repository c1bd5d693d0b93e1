// The one routine every page edit goes through: it runs the operation on the
// document's bytes with the own annotations written in (so each travels with
// its page and is read back once), records an undo step and carries the
// page-bound marks, placed signatures among them, through the page map, or
// changes nothing when the operation fails. Placed signatures are never drawn
// here: they stay placed until an output burns them.
import { PDFDocument } from 'pdf-lib';
import { decryptPdf, pickPdfPath, readFileBytes, WrongPasswordError } from '../bridge/core';
import { annotatedBytes, readBackAnnotations } from '../edit/burn';
import { historyBeforeEdit, type TabSnapshot } from '../tabs/document';
import { deletePage, insertBlankPage, mergePdf, moveOrder, reorderPages, rotatePage, pageRotation } from './operations';
import { deleteMap, insertMap, moveMap, movePageMarks, type PageMap } from './pageMap';
import { EDIT_ANYWAY, signedConsent, signedFieldNames } from './signed';
import { errorText } from '../dialogs/errorText';

/** What a page edit needs of the window (the copy routines' window is one). */
export interface EditWindow {
  /** The active document now. */
  doc(): TabSnapshot | null;
  /** Changes the active document, when it is still |doc|'s tab. */
  update(doc: TabSnapshot, change: (current: TabSnapshot) => Partial<TabSnapshot>): void;
  setBusy(on: boolean): void;
  /** A notice shown for a while in the status line. */
  notice(text: string): void;
  fail(text: string): void;
  /** A yes-or-no question; false when declined or closed. */
  ask(text: string): Promise<boolean>;
}

/**
 * Whether the edit was made. A digitally signed document asks first (the
 * edit would break its signature), unless the caller already asked
 * (|consented|).
 */
export async function editDocument(
  w: EditWindow,
  operation: (bytes: Uint8Array) => Promise<Uint8Array>,
  map?: PageMap,
  extra: Partial<TabSnapshot> = {},
  consented = false,
): Promise<boolean> {
  const doc = w.doc();
  if (doc === null) return false;
  if (!consented) {
    const signed = await signedFieldNames(doc.pdf.bytes);
    if (signed.length > 0 && !(await w.ask(signedConsent(signed, EDIT_ANYWAY)))) return false;
  }
  w.setBusy(true);
  try {
    const input = await annotatedBytes(doc);
    const bytes = await operation(input);
    const annotations = await readBackAnnotations(bytes);
    w.update(doc, (current) => {
      const moved = map === undefined ? current : movePageMarks(current, map);
      return {
        ...moved,
        ...extra,
        hist: historyBeforeEdit(current),
        pdf: { path: current.pdf.path, bytes },
        annotations,
        hadAnnotations: current.hadAnnotations || annotations.length > 0,
        result: null,
      };
    });
    return true;
  } catch (error) {
    w.fail(errorText(error));
    return false;
  } finally {
    w.setBusy(false);
  }
}

export const ROTATED_NOTICE = (page: number) =>
  `Page ${page} is now rotated. Rotated pages are excluded from automatic PII detection, Find, and Replace All until rotated back upright \u2014 review this page's content manually before relying on those tools.`;

/** Rotates the 0-based |page| by ±90; tells the user when it leaves upright. */
export async function rotate(w: EditWindow, page: number, delta: -90 | 90): Promise<void> {
  const doc = w.doc();
  if (doc === null) return;
  let before = 0;
  try {
    before = await pageRotation(doc.pdf.bytes, page);
  } catch (error) {
    return w.fail(errorText(error));
  }
  const done = await editDocument(w, (bytes) => rotatePage(bytes, page, delta));
  if (done && before === 0) w.notice(ROTATED_NOTICE(page + 1));
}

export const insertAfter = (w: EditWindow, page: number) => editDocument(w, (b) => insertBlankPage(b, page), insertMap(page));

export const removePage = (w: EditWindow, page: number) => editDocument(w, (b) => deletePage(b, page), deleteMap(page));

export const move = (w: EditWindow, from: number, to: number, pageCount: number) =>
  editDocument(w, (b) => reorderPages(b, moveOrder(pageCount, from, to)), moveMap(from, to));

/** Asks for the password of a file that needs one: the text, or null when cancelled. */
export type AskPassword = (fileName: string, wrong: boolean) => Promise<string | null>;

/**
 * Picks a PDF and appends its pages. A file encrypted with only an owner
 * password is decrypted first, as opening does; one that needs a password
 * asks until it opens or the user cancels.
 */
export async function mergeFromFile(w: EditWindow, askPassword: AskPassword): Promise<void> {
  let other: Uint8Array;
  let neededPassword = false;
  try {
    const path = await pickPdfPath();
    if (path === null) return;
    other = await readFileBytes(path);
    if ((await PDFDocument.load(other, { ignoreEncryption: true, updateMetadata: false })).isEncrypted) {
      let password = '';
      let wrong = false;
      for (;;) {
        try {
          other = await decryptPdf(other, password);
          break;
        } catch (error) {
          if (!(error instanceof WrongPasswordError)) throw error;
          const answer = await askPassword(path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1), wrong);
          if (answer === null) return;
          password = answer;
          wrong = true;
          neededPassword = true;
        }
      }
    }
  } catch (error) {
    return w.fail(errorText(error));
  }
  const merged = other;
  await editDocument(w, (bytes) => mergePdf(bytes, merged), undefined, neededPassword ? { sourceWasEncrypted: true } : {});
}
