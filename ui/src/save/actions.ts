// Plain copies of the active document: saved edited copies, prints, PNG
// images of pages and extracted pages. All start from the burned bytes and
// all are refused while redactions are pending.
import { pathExists, pickSaveDir, pickSavePath, printPdf, printWillHandOff, readFileBytes, writeFileBytes } from '../bridge/core';
import { saveAsCopy } from '../bridge/paths';
import { extractPages } from '../pages/operations';
import { SAVE_ANYWAY, signedConsent, signedFieldNames } from '../pages/signed';
import { historyBeforeEdit, savedHistory, type TabSnapshot, type UndoHistory } from '../tabs/document';
import { burnedBytes, mayCover, readBackAnnotations } from '../edit/burn';
import { freePngPath, pagePngPath } from './names';
import { pendingBlock, type PendingAction, type PendingBlock } from './pending';
import { renderPagesToPng } from './png';
import { errorText } from '../dialogs/errorText';

export const SAVED_STRIPPED = "Saved without Veskar's redaction report and seal: the file was changed after it was sealed, so they no longer described it.";
export const PRINTED_STRIPPED = "Printed without Veskar's redaction report and seal: the file was changed after it was sealed, so they no longer described it.";
export const UNPROTECTED_COPY = 'This copy is written without a password \u2014 \u201cPassword-protect\u201d applies to Apply & verify only. Write it anyway?';
export const PRINT_CONFLICTS_WITH_ENCRYPTION =
  'Printing this document would write a temporary DECRYPTED copy to disk, which conflicts with your "Encrypt output" setting. Turn the setting off to print.';
export const PRINT_HANDS_OFF =
  'This document is password-protected. Printing it hands off to your default PDF viewer, which requires writing a temporary DECRYPTED copy to this device first \u2014 continue?';

/** What the actions need of the window. */
export interface CopyWindow {
  /** The active document now. */
  doc(): TabSnapshot | null;
  /** Changes the active document, when it is still |doc|'s tab. */
  update(doc: TabSnapshot, change: (current: TabSnapshot) => Partial<TabSnapshot>): void;
  setBusy(on: boolean): void;
  /** Opens the pending dialog. */
  showPending(block: PendingBlock): void;
  /** A notice shown for a while in the status line. */
  notice(text: string): void;
  fail(text: string): void;
  /** A yes-or-no question; false when declined or closed. */
  ask(text: string): Promise<boolean>;
  /** Whether "Password-protect (not sealed)" is on. */
  passwordProtect(): boolean;
  /** The work the review sessions of |paths| kept is now in a saved file. */
  workSaved(paths: readonly string[]): void;
  /** Typed form values waiting to be applied are applied first (asked); false: no copy now. */
  settleTypedValues?(): Promise<boolean>;
}

/** The active document when |action| may go ahead: nothing pending. */
function guarded(w: CopyWindow, action: PendingAction): TabSnapshot | null {
  const doc = w.doc();
  if (doc === null) return null;
  const block = pendingBlock(doc.regions.length, action);
  if (block !== null) {
    w.showPending(block);
    return null;
  }
  return doc;
}

async function mayWriteUnprotected(w: CopyWindow): Promise<boolean> {
  return !w.passwordProtect() || w.ask(UNPROTECTED_COPY);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The history after a save of |held| to |path|: a step back to the state
 * before saving when the save drew annotations or signatures into the pages,
 * and the save marked, so that the tab is clean while it is that file.
 */
function historyAfterSave(current: TabSnapshot, held: Uint8Array, path: string, marked: boolean): UndoHistory {
  return savedHistory(marked ? historyBeforeEdit(current) : current.hist, { path, bytes: held });
}

/** Whether a file was written. */
export async function saveDocument(w: CopyWindow): Promise<boolean> {
  if (guarded(w, 'save') === null) return false;
  // Typed form values are saved applied, or nothing is written.
  if (w.settleTypedValues !== undefined && !(await w.settleTypedValues())) return false;
  const doc = guarded(w, 'save');
  if (doc === null || !(await mayWriteUnprotected(w)) || !(await mayCover(doc))) return false;
  w.setBusy(true);
  try {
    const bytes = await burnedBytes(doc);
    // A signed document written as anything but the bytes it was opened with no longer verifies.
    const opened = doc.hist.past[0]?.bytes ?? doc.pdf.bytes;
    if (!sameBytes(bytes, opened)) {
      const signed = await signedFieldNames(opened);
      if (signed.length > 0 && !(await w.ask(signedConsent(signed, SAVE_ANYWAY)))) return false;
    }
    const saved = await saveAsCopy(bytes, doc.pdf.path);
    if (saved === null) return false;
    // A copy the core stripped of its evidence differs from what was sent:
    // the tab goes on with the file as it is on disk.
    const held = saved.strippedEvidence ? await readFileBytes(saved.path) : bytes;
    if (saved.strippedEvidence) w.notice(SAVED_STRIPPED);
    const marked = doc.annotations.length > 0 || doc.placedSigs.length > 0;
    const annotations = await readBackAnnotations(held);
    w.update(doc, (current) => ({
      pdf: { path: saved.path, bytes: held },
      hist: historyAfterSave(current, held, saved.path, marked),
      annotations,
      hadAnnotations: annotations.length > 0,
      placedSigs: [],
      // The bytes held are new: a session is stored under their own hash from now on.
      sourceHash: null,
    }));
    w.workSaved([doc.pdf.path, saved.path]);
    return true;
  } catch (error) {
    w.fail(`Save failed: ${errorText(error)}`);
    return false;
  } finally {
    w.setBusy(false);
  }
}

/** Whether the print dialog may open: nothing pending. */
export function mayOpenPrint(w: CopyWindow): boolean {
  return guarded(w, 'print') !== null;
}

export type PrintResult = 'printed' | 'handed-off' | 'aborted';

/** Prints the 1-based |pages| of |pageCount|, or the whole document when null. */
export async function printDocument(w: CopyWindow, busy: boolean, pages: readonly number[] | null, pageCount: number): Promise<PrintResult> {
  if (w.doc() === null || busy) return 'aborted';
  const doc = guarded(w, 'print');
  if (doc === null || !(await mayCover(doc))) return 'aborted';
  w.setBusy(true);
  try {
    if (doc.sourceWasEncrypted && (await printWillHandOff())) {
      if (w.passwordProtect()) {
        w.fail(PRINT_CONFLICTS_WITH_ENCRYPTION);
        return 'aborted';
      }
      if (!(await w.ask(PRINT_HANDS_OFF))) return 'aborted';
    }
    let bytes = await burnedBytes(doc);
    if (!isWholeDocument(pages, pageCount))
      bytes = await extractPages(
        bytes,
        pages!.map((p) => p - 1),
      );
    const outcome = await printPdf(bytes);
    if (outcome.strippedEvidence) w.notice(PRINTED_STRIPPED);
    return outcome.native ? 'printed' : 'handed-off';
  } catch (error) {
    w.fail(`Print failed: ${errorText(error)}`);
    return 'aborted';
  } finally {
    w.setBusy(false);
  }
}

/** No range, or every page in order: the document itself, seal and report included. */
export function isWholeDocument(pages: readonly number[] | null, pageCount: number): boolean {
  return pages === null || (pages.length === pageCount && pages.every((p, i) => p === i + 1));
}

/** The checked pages that exist, ascending, 1-based; every page when none is checked. */
export function pagesToExport(selected: readonly number[], pageCount: number): number[] {
  const valid = [...new Set(selected)].filter((p) => Number.isInteger(p) && p >= 0 && p < pageCount).sort((a, b) => a - b);
  return valid.length > 0 ? valid.map((p) => p + 1) : Array.from({ length: pageCount }, (_, i) => i + 1);
}

export async function exportPng(w: CopyWindow, pageCount: number): Promise<void> {
  const doc = guarded(w, 'export');
  if (doc === null) return;
  const pages = pagesToExport(doc.selected, pageCount);
  if (pages.length === 0) return w.notice('No pages to export.');
  if (!(await mayWriteUnprotected(w)) || !(await mayCover(doc))) return;
  w.setBusy(true);
  try {
    if (pages.length === 1) {
      const n = pages[0]!;
      const path = await pickSavePath(pagePngPath(doc.pdf.path, n), { name: 'PNG image', extensions: ['png'] });
      if (path === null) return;
      await renderPagesToPng(await burnedBytes(doc), pages, async (_, png) => void (await writeFileBytes(path, png)));
      return w.notice(`Exported page ${n} \u2192 ${path}`);
    }
    const folder = await pickSaveDir();
    if (folder === null) return;
    const count = await renderPagesToPng(await burnedBytes(doc), pages, async (n, png) => {
      await writeFileBytes(await freePngPath(folder, doc.pdf.path, n, pathExists), png);
    });
    w.notice(`Exported ${count} PNG(s) \u2192 ${folder}`);
  } catch (error) {
    w.fail(`PNG export failed: ${errorText(error)}`);
  } finally {
    w.setBusy(false);
  }
}

export async function extractDocumentPages(w: CopyWindow): Promise<void> {
  const doc = guarded(w, 'extract');
  if (doc === null || doc.selected.length === 0) return;
  if (!(await mayWriteUnprotected(w)) || !(await mayCover(doc))) return;
  w.setBusy(true);
  try {
    const pages = [...new Set(doc.selected)].sort((a, b) => a - b);
    const bytes = await extractPages(await burnedBytes(doc), pages);
    const saved = await saveAsCopy(bytes, doc.pdf.path, '.pages.pdf');
    if (saved === null) return;
    const done = `Extracted ${pages.length} page(s) \u2192 ${saved.path}`;
    w.notice(saved.strippedEvidence ? `${done} ${SAVED_STRIPPED}` : done);
  } catch (error) {
    w.fail(errorText(error));
  } finally {
    w.setBusy(false);
  }
}
