// Geometry of marking regions on a page, in PDF user space: text item boxes,
// snapping a drawn rectangle to the lines it crosses, and what a drag becomes.

import type { Rect } from '../model/shapes';

/** The part of a pdf.js text item the model reads. */
export interface TextItemLike {
  str?: unknown;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
  fontName?: string;
}

/** Upright, unskewed text only: the text-box test of the page view, without its size checks. */
export function isUprightTransform(t: readonly number[]): boolean {
  const [a = NaN, b = NaN, c = NaN, d = NaN] = t;
  if (![a, b, c, d].every(Number.isFinite)) return false;
  if (a <= 0 || Math.abs(b) > 0.02 * Math.hypot(a, b)) return false;
  const column = Math.hypot(c, d);
  return !(column > 0 && (d <= 0 || Math.abs(c) > 0.02 * column));
}

/** The box of an upright, unskewed text item; null for any other. */
export function textItemBox(item: TextItemLike): Rect | null {
  const t = item.transform ?? [];
  if (t.length < 6 || !t.slice(0, 6).every((n) => Number.isFinite(n))) return null;
  const [, , c, d, e, f] = t as [number, number, number, number, number, number];
  const w = item.width ?? 0;
  const column = Math.hypot(c, d);
  const h = column > 0 ? column : (item.height ?? 0);
  if (!(w > 0) || !(h > 0) || !isUprightTransform(t)) return null;
  return { x: e, y: f - 0.2 * h, width: w, height: h };
}

const right = (r: Rect) => r.x + r.width;
const top = (r: Rect) => r.y + r.height;

function intersectsOrTouches(a: Rect, b: Rect): boolean {
  return a.x <= right(b) && b.x <= right(a) && a.y <= top(b) && b.y <= top(a);
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(right(a), right(b)) - x, height: Math.max(top(a), top(b)) - y };
}

/** The text lines a rectangle crosses, clipped as a text selection would be. */
export function snapToLines(r: Rect, boxes: readonly Rect[]): Rect[] {
  const lines = new Map<number, Rect>();
  for (const box of boxes) {
    if (!(box.width > 0 && box.height > 0) || !intersectsOrTouches(box, r)) continue;
    const key = Math.round(box.y / Math.max(1, 0.6 * box.height));
    const line = lines.get(key);
    lines.set(key, line === undefined ? { ...box } : union(line, box));
  }
  const ordered = [...lines.values()].sort((a, b) => b.y - a.y);
  const clipped = ordered.map((line, i) => {
    const x0 = i === 0 ? Math.max(line.x, r.x) : line.x;
    const x1 = i === ordered.length - 1 ? Math.min(right(line), right(r)) : right(line);
    return { ...line, x: x0, width: x1 - x0 };
  });
  return clipped.filter((line) => line.width > 0);
}

const MIN_DRAG = 3;
const INSIDE_TOLERANCE = 0.5;

function inside(box: Rect, r: Rect): boolean {
  const t = INSIDE_TOLERANCE;
  return box.x >= r.x - t && box.y >= r.y - t && right(box) <= right(r) + t && top(box) <= top(r) + t;
}

/**
 * What a Redact drag becomes: nothing for a drag under 3 units either way;
 * else the drag with the line boxes inside it merged in, then each line box
 * that reaches outside it.
 */
export function redactionRects(drag: Rect, boxes: readonly Rect[]): Rect[] {
  if (drag.width < MIN_DRAG || drag.height < MIN_DRAG) return [];
  const lines = snapToLines(drag, boxes);
  let merged = { ...drag };
  const outside: Rect[] = [];
  for (const line of lines) {
    if (inside(line, drag)) merged = union(merged, line);
    else outside.push(line);
  }
  return [merged, ...outside];
}

/** Radius and centre (CSS pixels) of a region's delete handle, kept inside the page. */
export function deleteHandle(
  region: { left: number; top: number },
  zoom: number,
  page: { width: number; height: number },
): { radius: number; cx: number; cy: number } {
  const radius = Math.min(9, Math.max(4, 7 * zoom));
  const keep = (v: number, size: number) => Math.min(Math.max(v, radius), Math.max(radius, size - radius));
  return { radius, cx: keep(region.left - radius, page.width), cy: keep(region.top - radius, page.height) };
}

/** A link's URL when it may be opened: http and https only. */
export function usableLinkUrl(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

/** A span on screen is hidden under a pending box that overlaps it by more than 15 % both ways. */
export function hiddenUnder(span: Rect, box: Rect): boolean {
  const w = Math.min(right(span), right(box)) - Math.max(span.x, box.x);
  const h = Math.min(top(span), top(box)) - Math.max(span.y, box.y);
  return w > 0.15 * Math.min(span.width, box.width) && h > 0.15 * Math.min(span.height, box.height);
}
