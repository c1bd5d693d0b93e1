// Pages rendered to PNG images by pdf.js, two device pixels per PDF point.
import { openPdf } from '../bridge/pdf';

export const PNG_SCALE = 2;

function encodePng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => {
      if (blob === null) return reject(new Error('PNG encoding failed'));
      blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
    }, 'image/png'),
  );
}

/**
 * Renders each 1-based |pages| of |bytes| and hands its PNG to |each| in
 * turn; answers how many were rendered. Nothing is rendered when a page is
 * out of range.
 */
export async function renderPagesToPng(
  bytes: Uint8Array,
  pages: readonly number[],
  each: (page: number, png: Uint8Array) => Promise<void>,
  scale = PNG_SCALE,
): Promise<number> {
  if (pages.length === 0) throw new Error('no pages selected');
  const doc = await openPdf(bytes);
  try {
    for (const n of pages) if (!Number.isInteger(n) || n < 1 || n > doc.numPages) throw new Error(`page ${n} is out of range`);
    let rendered = 0;
    for (const n of pages) {
      const page = await doc.getPage(n);
      const viewport = page.getViewport({ scale });
      const canvas = document.createElement('canvas');
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      const context = canvas.getContext('2d');
      if (context === null) throw new Error('could not create a canvas context');
      // A page without a background of its own prints on white, not on transparency.
      context.fillStyle = '#fff';
      context.fillRect(0, 0, canvas.width, canvas.height);
      await page.render({ canvasContext: context, viewport }).promise;
      const png = await encodePng(canvas);
      canvas.width = 0;
      canvas.height = 0;
      page.cleanup();
      await each(n, png);
      rendered += 1;
    }
    return rendered;
  } finally {
    await doc.destroy();
  }
}
