// Where a click on a drawn page lands in that page's PDF user space. The
// page's own viewport does the conversion, so rotation and crop offsets hold.
import type { PdfDocument } from '../bridge/pdf';
import type { Point } from './annotations';

export interface PageClick {
  /** 0-based. */
  page: number;
  point: Point;
  /** How the page is shown turned (its /Rotate), clockwise. */
  rotation: number;
}

export async function pageClickPoint(doc: PdfDocument, target: EventTarget | null, clientX: number, clientY: number): Promise<PageClick | null> {
  const box = target instanceof Element ? target.closest<HTMLElement>('[data-page-box]') : null;
  if (box === null) return null;
  const number = Number(box.dataset.pageBox);
  if (!Number.isInteger(number) || number < 1) return null;
  const rect = box.getBoundingClientRect();
  const page = await doc.getPage(number);
  const natural = page.getViewport({ scale: 1 });
  if (!(rect.width > 0) || !(natural.width > 0)) return null;
  const viewport = page.getViewport({ scale: rect.width / natural.width });
  const [x, y] = viewport.convertToPdfPoint(clientX - rect.left, clientY - rect.top) as [number, number];
  return { page: number - 1, point: [x, y], rotation: viewport.rotation };
}
