// A test-only door for the window tests, which drive the real window through
// WebDriver: navigator.webdriver is true only in a browser under automation,
// which the shipped program refuses. It gives the tests the same wrappers,
// questions and stores the interface uses; the page could reach all of them
// through window.veskar anyway, so it grants nothing new.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import * as core from '../bridge/core';
import * as paths from '../bridge/paths';
import { openPdf } from '../bridge/pdf';
import * as shell from '../bridge/shell';
import { askDiscardAll, askSaveBeforeClose, confirmCloseWithSave, showMessageDialog } from '../dialogs/messages';
import { acceptInApp, alwaysOpenInEdit, anchorProof, outputNameTemplate, preserveMetadata, searchableOutput } from '../settings/stores';
import { PasswordDialog } from '../start/PasswordDialog';
import { applyPending, applyRegions } from './deliveryDriver';
import { runNamesStep } from './namesDriver';
import { runFolderInWindow, verifyManifest } from './folderDriver';
import { confirmImagesOverTextInWindow } from '../edit/imageCheck';
import type { PlacedSignature } from '../edit/signatures';
import { thumbnailSlots } from '../pages/PagesSidebar';
import { ocrDocument } from '../ocr/run';
import { buildSearchableCandidate, layerDeps, reocrScannedTargets } from '../ocr/checks';
import { searchDocument } from '../find/search';
import { ocrLineSpans, offeredWords, preselect } from '../ocr/review';

export interface FirstPageRender {
  width: number;
  height: number;
  /** Pixels that are not white: something was drawn. */
  inked: number;
  png: string;
}

function asBytes(bytes: Uint8Array | ArrayBuffer | number[]): Uint8Array {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  return Uint8Array.from(bytes);
}

async function openAndRender(bytes: Uint8Array | ArrayBuffer | number[]): Promise<{ numPages: number; page1: FirstPageRender }> {
  const doc = await openPdf(asBytes(bytes));
  try {
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const context = canvas.getContext('2d');
    if (context === null) throw new Error('no 2D canvas');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: context, viewport }).promise;
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] !== 255 || pixels[i + 1] !== 255 || pixels[i + 2] !== 255) inked += 1;
    return {
      numPages: doc.numPages,
      page1: { width: canvas.width, height: canvas.height, inked, png: canvas.toDataURL('image/png') },
    };
  } finally {
    await doc.destroy();
  }
}

/**
 * The password dialog with the window's state around it: a submit sets busy
 * and clears wrong; the test then answers whether the password was right.
 */
function passwordDialogDriver() {
  let root: Root | null = null;
  let holder: HTMLElement | null = null;
  const state = { filename: '', wrong: false, busy: false, submitted: [] as string[], cancelled: 0 };
  const close = () => {
    root?.unmount();
    holder?.remove();
    root = null;
    holder = null;
  };
  const show = () =>
    root?.render(
      createElement(PasswordDialog, {
        filename: state.filename,
        wrong: state.wrong,
        busy: state.busy,
        onSubmit: (password: string) => {
          state.submitted.push(password);
          state.busy = true;
          state.wrong = false;
          show();
        },
        onCancel: () => {
          state.cancelled += 1;
          close();
        },
      }),
    );
  return {
    open(filename: string) {
      close();
      Object.assign(state, { filename, wrong: false, busy: false, submitted: [], cancelled: 0 });
      holder = document.body.appendChild(document.createElement('div'));
      root = createRoot(holder);
      show();
    },
    answer(right: boolean) {
      if (right) return close();
      state.busy = false;
      state.wrong = true;
      show();
    },
    state: () => ({ submitted: [...state.submitted], cancelled: state.cancelled, open: root !== null }),
  };
}

export function automationHook() {
  return {
    bridge: { ...core, ...paths, ...shell },
    /** Opens, renders page 1 and destroys the document. */
    openPdf: openAndRender,
    /** The loaded document itself; the caller destroys it. */
    openPdfDocument: (bytes: Uint8Array | ArrayBuffer | number[]) => openPdf(asBytes(bytes)),
    dialogs: { showMessageDialog, askSaveBeforeClose, askDiscardAll, confirmCloseWithSave },
    passwordDialog: passwordDialogDriver(),
    delivery: { applyRegions, applyPending, names: runNamesStep },
    folder: { run: runFolderInWindow, verify: verifyManifest },
    /** The image-over-text question every output flow asks, with pdf.js text and canvas samples. */
    confirmImagesOverText: (bytes: Uint8Array | ArrayBuffer | number[], placed: PlacedSignature[]) => confirmImagesOverTextInWindow(asBytes(bytes), placed),
    /** How many thumbnails render now, and the most that ever rendered at once. */
    thumbnailRenders: () => ({ active: thumbnailSlots.active, peak: thumbnailSlots.peak }),
    settings: { alwaysOpenInEdit, searchableOutput, anchorProof, preserveMetadata, acceptInApp, outputNameTemplate },
    /** The scan's own steps: recognition, preselection, marking, the searchable layer and the re-reading of scanned redactions, as the window runs them. */
    ocr: { ocrDocument, preselect, offeredWords, ocrLineSpans, buildSearchableCandidate, layerDeps, reocrScannedTargets },
    /** Find's search, as the window runs it. */
    find: { searchDocument },
  };
}

declare global {
  interface Window {
    __veskarTest?: ReturnType<typeof automationHook>;
  }
}

export function installAutomationHook(): void {
  if (navigator.webdriver !== true) return;
  Object.defineProperty(window, '__veskarTest', { value: automationHook(), enumerable: false });
}
