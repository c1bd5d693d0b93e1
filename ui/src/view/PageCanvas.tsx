// One page drawn into a canvas at the applied zoom and the screen's pixel
// ratio. What is drawn on top of it (text, regions, annotations) belongs to
// the page view; this only paints the page and cancels a paint that is no
// longer wanted. A page pdf.js fails to draw says so instead of looking
// blank, and so does a page drawn without a picture past the window's bounds.
import { AnnotationMode, RenderingCancelledException } from 'pdfjs-dist';
import { useEffect, useRef, useState } from 'react';
import { leftOutOf, type PdfDocument } from '../bridge/pdf';
import type { LeftOut } from '../bridge/pdfLeftOut';
import { backingSize, type PageSlot } from './layout';

export interface PageCanvasProps {
  doc: PdfDocument;
  slot: PageSlot;
  zoom: number;
  ratio: number;
}

export function PageCanvas({ doc, slot, zoom, ratio }: PageCanvasProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    void (async () => {
      try {
        const page = await doc.getPage(slot.page);
        const target = canvas.current;
        if (cancelled || target === null) return;
        const natural = page.getViewport({ scale: 1 });
        const backing = backingSize({ width: natural.width, height: natural.height }, zoom, ratio);
        const context = target.getContext('2d');
        if (context === null) return;
        target.width = backing.width;
        target.height = backing.height;
        const viewport = page.getViewport({ scale: backing.width / natural.width });
        delete target.dataset.rendered;
        // With the document's annotation storage, which marks the annotations
        // a layer above draws itself: the canvas leaves those out.
        task = page.render({ canvasContext: context, viewport, annotationMode: AnnotationMode.ENABLE_STORAGE });
        await task.promise;
        // Marks the zoom the canvas now shows, for whoever waits for a finished paint.
        if (!cancelled) {
          target.dataset.rendered = String(zoom);
          setNotice(pageNotice(slot.page, false, leftOutOf(doc, slot.page)));
        }
      } catch (error) {
        // A cancelled paint leaves the page blank; the next change repaints it.
        if (!cancelled && !(error instanceof RenderingCancelledException)) setNotice(pageNotice(slot.page, true, new Set()));
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [doc, slot.page, zoom, ratio]);
  return (
    <>
      <canvas
        ref={canvas}
        data-page={slot.page}
        data-testid="pdf-page-canvas"
        aria-label={`PDF page ${slot.page}`}
        role="img"
        className="block bg-white"
        style={{ width: slot.width, height: slot.height }}
      />
      {notice !== null && (
        <p role="status" className="absolute inset-x-0 top-0 m-4 rounded bg-amber-50 p-3 text-sm text-neutral-800">
          {notice}
        </p>
      )}
    </>
  );
}

export function notDrawnText(page: number): string {
  return `Page ${page} was not drawn: part of it is damaged or too large to show safely.`;
}

const leftOutNames: Record<Exclude<LeftOut, 'operators'>, string> = { image: 'an image', shading: 'a shading' };

/** What the page says about its drawing: nothing when it was drawn whole. */
export function pageNotice(page: number, failed: boolean, leftOut: ReadonlySet<LeftOut>): string | null {
  if (failed) return notDrawnText(page);
  // Drawing stopped part way: whatever else is missing, the page is not whole.
  if (leftOut.has('operators')) return `Page ${page} is shown only in part: it has too many drawing operations to show safely.`;
  const names = (['image', 'shading'] as const).filter((what) => leftOut.has(what)).map((what) => leftOutNames[what]);
  if (names.length === 0) return null;
  const reason = names.length === 1 ? 'it is' : 'they are';
  return `Page ${page} is shown without ${names.join(' and ')}: ${reason} too large to show safely.`;
}
