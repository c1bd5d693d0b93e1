// Where a page's picture holds ink, and boxes grown to it. On a scan the
// letters a reader sees are pixels: a box placed from anything else (the
// recogniser's word boxes, the glyphs of an invisible text layer laid over
// the picture) must reach out to the ink it cuts through, or the letters
// beyond its edge stay readable beside the bar.
import type { PageRotation, Rect } from './model';

export interface PixelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** A rendering of a page: its size in pixels and where it holds ink. */
export interface Picture {
  width: number;
  height: number;
  ink(x: number, y: number): boolean;
}

/** A rotation as read from a page, or null when it is not a finite multiple of 90. */
export function normaliseRotation(value: unknown): PageRotation | null {
  const r = value === undefined || value === null ? 0 : value;
  if (typeof r !== 'number' || !Number.isFinite(r) || r % 90 !== 0) return null;
  return (((r % 360) + 360) % 360) as PageRotation;
}

export function bboxToPdfRect(
  box: PixelBox,
  scale: number,
  viewBox: readonly [number, number, number, number],
  rotation: PageRotation,
  padding: number,
  userUnit = 1,
): Rect {
  const s = scale * userUnit;
  const [x0, y0, x1, y1] = viewBox;
  const map = (px: number, py: number): [number, number] => {
    const u = px / s;
    const d = py / s;
    switch (rotation) {
      case 0:
        return [x0 + u, y1 - d];
      case 90:
        return [x0 + d, y0 + u];
      case 180:
        return [x1 - u, y0 + d];
      case 270:
        return [x1 - d, y1 - u];
    }
  };
  const [ax, ay] = map(box.x0, box.y0);
  const [bx, by] = map(box.x1, box.y1);
  const minX = Math.min(ax, bx);
  const minY = Math.min(ay, by);
  return {
    x: minX - padding,
    y: minY - padding,
    width: Math.max(ax, bx) - minX + 2 * padding,
    height: Math.max(ay, by) - minY + 2 * padding,
  };
}

/** Where |rect| (the page's own coordinates) lies in a rendering at |scale|: the inverse of bboxToPdfRect without padding. */
export function pdfRectToPixelBox(
  rect: Rect,
  scale: number,
  viewBox: readonly [number, number, number, number],
  rotation: PageRotation,
  userUnit = 1,
): PixelBox {
  const s = scale * userUnit;
  const [x0, y0, x1, y1] = viewBox;
  const map = (x: number, y: number): [number, number] => {
    switch (rotation) {
      case 0:
        return [x - x0, y1 - y];
      case 90:
        return [y - y0, x - x0];
      case 180:
        return [x1 - x, y - y0];
      case 270:
        return [y1 - y, x1 - x];
    }
  };
  const [au, ad] = map(rect.x, rect.y);
  const [bu, bd] = map(rect.x + rect.width, rect.y + rect.height);
  return { x0: Math.min(au, bu) * s, y0: Math.min(ad, bd) * s, x1: Math.max(au, bu) * s, y1: Math.max(ad, bd) * s };
}

// Ink is any pixel at least a quarter of the way from white to black: the
// soft edge of a letter a low-resolution scan leaves is ink to a reader too.
const INK_LUMINANCE = 192;

/** The ink of a rendered canvas, or null when its pixels cannot be read. */
export function canvasPicture(canvas: HTMLCanvasElement): Picture | null {
  const context = typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
  if (context === null || !(canvas.width > 0 && canvas.height > 0)) return null;
  const { data, width, height } = context.getImageData(0, 0, canvas.width, canvas.height);
  return {
    width,
    height,
    ink: (x, y) => {
      if (x < 0 || y < 0 || x >= width || y >= height) return false;
      const i = (y * width + x) * 4;
      // Transparent pixels are the page's white.
      return data[i + 3]! > 0 && 0.299 * data[i]! + 0.587 * data[i + 1]! + 0.114 * data[i + 2]! < INK_LUMINANCE;
    },
  };
}

/** The part of a pdf.js page a rendering needs. */
export interface RenderablePage {
  getViewport(params: { scale: number }): { width: number; height: number };
  render(params: { canvasContext: CanvasRenderingContext2D; viewport: unknown }): { promise: Promise<unknown> };
}

/** A canvas of the page at |scale|, or null when no 2-D context can be had. */
export async function renderPage(page: RenderablePage, scale: number): Promise<HTMLCanvasElement | null> {
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const context = canvas.getContext('2d');
  if (context === null) return null;
  await page.render({ canvasContext: context, viewport }).promise;
  return canvas;
}

export interface InkGrowth {
  /** Clear columns (rows) in a row that end the ink a side grows over. */
  gap: number;
  /** The most a side grows, in pixels. */
  reach: number;
  /** Grow up and down too, over the columns the box spans once grown sideways. */
  across?: boolean;
  /** How far the left and right sides may go at most: the neighbouring words. */
  leftmost?: number;
  rightmost?: number;
}

/**
 * |box| grown, each side on its own, over the ink beyond it: a side moves
 * on while ink lies fewer than |gap| clear columns ahead of it, within the
 * rows the box spans, and at most |reach| (never past |leftmost| and
 * |rightmost|). With a gap of 1 a side stops at the first clear column, at
 * the edge of the letter it cuts; with a gap wider than the space between
 * two letters and narrower than a word space it takes the rest of the word.
 * With |across| the top and bottom then grow the same way over the columns
 * the box spans, to the ink of the word's own line.
 */
export function growOverInk(box: PixelBox, picture: Picture, growth: InkGrowth): PixelBox {
  const { gap, reach } = growth;
  const grow = (from: number, step: 1 | -1, limit: number, inked: (at: number) => boolean): number | null => {
    let last: number | null = null;
    let clear = 0;
    for (let at = from, n = 0; n < reach && (step > 0 ? at < limit : at >= limit); at += step, n++) {
      if (inked(at)) {
        last = at;
        clear = 0;
      } else if (++clear >= gap) break;
    }
    return last;
  };
  const columnInked = (y0: number, y1: number) => (x: number) => {
    for (let y = y0; y < y1; y++) if (picture.ink(x, y)) return true;
    return false;
  };
  const rowInked = (x0: number, x1: number) => (y: number) => {
    for (let x = x0; x < x1; x++) if (picture.ink(x, y)) return true;
    return false;
  };
  const rows = [Math.max(0, Math.floor(box.y0)), Math.min(picture.height, Math.ceil(box.y1))] as const;
  const leftmost = Math.max(0, Math.ceil(growth.leftmost ?? 0));
  const rightmost = Math.min(picture.width, Math.floor(growth.rightmost ?? picture.width));
  const left = grow(Math.floor(box.x0) - 1, -1, leftmost, columnInked(...rows));
  const right = grow(Math.ceil(box.x1), 1, rightmost, columnInked(...rows));
  const grown = { ...box, x0: left === null ? box.x0 : Math.min(box.x0, left), x1: right === null ? box.x1 : Math.max(box.x1, right + 1) };
  if (!growth.across) return grown;
  const columns = [Math.max(0, Math.floor(grown.x0)), Math.min(picture.width, Math.ceil(grown.x1))] as const;
  const up = grow(Math.floor(grown.y0) - 1, -1, 0, rowInked(...columns));
  const down = grow(Math.ceil(grown.y1), 1, picture.height, rowInked(...columns));
  return { ...grown, y0: up === null ? grown.y0 : Math.min(grown.y0, up), y1: down === null ? grown.y1 : Math.max(grown.y1, down + 1) };
}
