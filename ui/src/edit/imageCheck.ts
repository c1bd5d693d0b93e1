// The image-over-text check as the window runs it: page text from pdf.js, image
// samples from a canvas, the question in a message box.
import { openPdf } from '../bridge/pdf';
import { showMessageDialog } from '../dialogs/messages';
import { buildPageText } from '../find/pdfText';
import { itemRects, type PageText } from '../find/pageText';
import type { PlacedSignature } from './signatures';
import { confirmImagesOverText, type ImageCheckDeps, type ImageSample } from './signaturePdf';

/** Boxes of a page whose every item is located; null when some text could not be. */
export function locatedBoxes(text: PageText | null) {
  if (text === null) return null;
  if (text.geom.some((g) => g !== undefined && g.len > 0 && (!g.upright || !(g.width > 0)))) return null;
  return itemRects(text);
}

export async function sampleImage(dataUrl: string): Promise<ImageSample | null> {
  const image = new Image();
  image.src = dataUrl;
  try {
    await image.decode();
  } catch {
    return null;
  }
  const canvas = document.createElement('canvas');
  canvas.width = 16;
  canvas.height = 16;
  const ctx = canvas.getContext('2d');
  if (ctx === null) throw new Error('2D canvas context unavailable — cannot sample image uniformity');
  ctx.drawImage(image, 0, 0, 16, 16);
  return ctx.getImageData(0, 0, 16, 16);
}

export const windowImageCheck: ImageCheckDeps = {
  async pages(bytes) {
    const doc = await openPdf(bytes);
    return {
      pageCount: doc.numPages,
      boxesOf: async (page) => locatedBoxes(await buildPageText(await doc.getPage(page + 1))),
      close: () => void doc.destroy(),
    };
  },
  sample: sampleImage,
  confirm: async (message) =>
    (await showMessageDialog(message, { title: 'Image over text', kind: 'warning', buttons: { ok: 'Proceed', cancel: 'Cancel' } })) === 'Proceed',
};

/** Run by every output flow before it writes: false stops the flow. */
export function confirmImagesOverTextInWindow(bytes: Uint8Array, placed: readonly PlacedSignature[]): Promise<boolean> {
  return confirmImagesOverText(bytes, placed, windowImageCheck);
}
