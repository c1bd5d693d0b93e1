// What the page view needs of a page besides its picture: the boxes of its
// upright text items (for snapping drawn boxes to lines), the bodies of all
// its text items (for hiding the text a pending box takes) and its link
// areas. All are read once per page of an open document and kept with it.

import type { Rect } from '../model/shapes';
import { textItemBody, textItemBox, usableLinkUrl, type TextItemLike } from './marking';

export interface LinkArea {
  rect: Rect;
  /** An http or https URL, or null. */
  url: string | null;
  /** A named or explicit destination, or null. */
  dest: string | unknown[] | null;
}

export interface PageExtras {
  textBoxes: Rect[];
  /** One per text item with a string, in order (as the text layer makes its spans): its body, or null. */
  textBodies: (Rect | null)[];
  links: LinkArea[];
}

/** The part of a pdf.js page this reads. */
export interface ExtrasPage {
  getTextContent(): Promise<{ items: unknown[] }>;
  getAnnotations(params: { intent: 'display' }): Promise<unknown[]>;
}

interface RawAnnotation {
  subtype?: unknown;
  rect?: unknown;
  url?: unknown;
  unsafeUrl?: unknown;
  dest?: unknown;
}

function linkRect(rect: unknown): Rect | null {
  if (!Array.isArray(rect) || rect.length !== 4 || !rect.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const [x0, y0, x1, y1] = rect as [number, number, number, number];
  const x = Math.min(x0, x1);
  const y = Math.min(y0, y1);
  const width = Math.abs(x1 - x0);
  const height = Math.abs(y1 - y0);
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

/** The page's link areas: a URL only when it is http or https; a link with neither URL nor destination is dropped. */
export function linkAreas(annotations: readonly unknown[]): LinkArea[] {
  const links: LinkArea[] = [];
  for (const raw of annotations) {
    const a = (raw ?? {}) as RawAnnotation;
    if (a.subtype !== 'Link') continue;
    const rect = linkRect(a.rect);
    if (rect === null) continue;
    // The address as the file writes it (pdf.js's url may have had a scheme added).
    const url = usableLinkUrl(typeof a.unsafeUrl === 'string' ? a.unsafeUrl : a.url);
    const dest = typeof a.dest === 'string' || (Array.isArray(a.dest) && a.dest.length > 0) ? (a.dest as string | unknown[]) : null;
    if (url === null && dest === null) continue;
    links.push({ rect, url, dest });
  }
  return links;
}

export async function readPageExtras(page: ExtrasPage): Promise<PageExtras> {
  const content = await page.getTextContent();
  const textBoxes: Rect[] = [];
  const textBodies: (Rect | null)[] = [];
  for (const item of content.items as TextItemLike[]) {
    if (typeof item.str !== 'string') continue;
    textBodies.push(textItemBody(item));
    const box = textItemBox(item);
    if (box !== null) textBoxes.push(box);
  }
  let links: LinkArea[] = [];
  try {
    links = linkAreas(await page.getAnnotations({ intent: 'display' }));
  } catch {
    // A page whose annotations cannot be read simply has no links.
  }
  return { textBoxes, textBodies, links };
}

const cache = new WeakMap<object, Map<number, Promise<PageExtras>>>();

/** The extras of page |n| (1-based) of |doc|, read once while the document lives. */
export function pageExtras(doc: object, n: number, page: ExtrasPage): Promise<PageExtras> {
  let pages = cache.get(doc);
  if (pages === undefined) {
    pages = new Map();
    cache.set(doc, pages);
  }
  let found = pages.get(n);
  if (found === undefined) {
    found = readPageExtras(page);
    // A failed read is tried again next time rather than kept.
    found.catch(() => pages.delete(n));
    pages.set(n, found);
  }
  return found;
}
