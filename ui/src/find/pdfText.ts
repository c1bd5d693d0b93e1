// The text model of a pdf.js page: its text content, and the glyph widths of
// its fonts taken from the page's drawing operations.

import { OPS } from 'pdfjs-dist';
import { placeGlyphs, type GlyphFont, type PageGlyph } from './glyphs';
import { pageTextFromItems, type FontWidths, type PageText, type TextItemLike } from './pageText';
import type { RenderablePage } from './pictureInk';
import type { PageRendering } from './pictureText';

/** The part of a pdf.js page the model reads. */
export interface TextPage {
  rotate: number;
  view?: number[];
  getViewport(params: { scale: number }): { height: number };
  getTextContent(): Promise<{ items: unknown[] }>;
  getOperatorList(): Promise<{ fnArray: number[]; argsArray: unknown[] }>;
  commonObjs: { get(name: string, callback: (data: unknown) => void): unknown };
  /** Drawing the page, where it can be drawn: pdf.js's own page has it. */
  render?: RenderablePage['render'];
  userUnit?: number;
  /** The page rendered for growing boxes on its picture, kept by whoever lends the page. */
  picture?: () => Promise<PageRendering | null>;
}

interface GlyphLike {
  unicode?: unknown;
  width?: unknown;
}

export function isRotatedPage(page: Pick<TextPage, 'rotate'>): boolean {
  return (((page.rotate ?? 0) % 360) + 360) % 360 !== 0;
}

export function pageHeightOf(page: Pick<TextPage, 'view' | 'getViewport'>): number {
  const top = page.view?.[3];
  return typeof top === 'number' && Number.isFinite(top) ? top : page.getViewport({ scale: 1 }).height;
}

function fontMatrixScale(font: unknown): number {
  const matrix = (font as { fontMatrix?: unknown } | null)?.fontMatrix;
  const first = Array.isArray(matrix) ? matrix[0] : undefined;
  return typeof first === 'number' && Number.isFinite(first) && first !== 0 ? first : 0.001;
}

function loadedFont(page: TextPage, name: string): Promise<unknown> {
  return new Promise((resolve) => page.commonObjs.get(name, resolve));
}

function record(advances: Map<string, number>, unicode: string, width: number) {
  // A ligature's width is shared by the units it stands for; the first width
  // seen for a unit wins.
  for (const text of new Set([unicode, unicode.normalize('NFKC')])) {
    const units = [...text];
    for (const unit of units) {
      if (unit.length === 1 && !advances.has(unit)) advances.set(unit, width / units.length);
    }
  }
}

/**
 * What the page's drawing operations tell of its text: the glyph advances
 * per font (text space per unit of font size), and where every glyph stands
 * (null where that cannot be followed).
 */
export async function pageLayout(page: TextPage): Promise<{ widths: Map<string, FontWidths>; glyphs: PageGlyph[] | null }> {
  const ops = await page.getOperatorList();
  const raw = new Map<string, Map<string, number>>();
  let current: Map<string, number> | null = null;
  ops.fnArray.forEach((fn, i) => {
    const args = ops.argsArray[i];
    if (fn === OPS.setFont && Array.isArray(args) && typeof args[0] === 'string') {
      const name = args[0];
      current = raw.get(name) ?? new Map<string, number>();
      raw.set(name, current);
    } else if (fn === OPS.showText && current !== null && Array.isArray(args) && Array.isArray(args[0])) {
      for (const glyph of args[0] as unknown[]) {
        const { unicode, width } = (glyph ?? {}) as GlyphLike;
        if (typeof unicode === 'string' && typeof width === 'number' && Number.isFinite(width)) {
          record(current, unicode, width);
        }
      }
    }
  });
  const widths = new Map<string, FontWidths>();
  const fonts = new Map<string, GlyphFont>();
  for (const [name, table] of raw) {
    const font = await loadedFont(page, name);
    const scale = fontMatrixScale(font);
    widths.set(name, { advances: new Map([...table].map(([unit, w]) => [unit, w * scale])) });
    fonts.set(name, { scale, vertical: (font as { vertical?: unknown } | null)?.vertical === true });
  }
  return { widths, glyphs: placeGlyphs(ops, fonts) };
}

/** The page's text model; null for a rotated page. */
export async function buildPageText(page: TextPage): Promise<PageText | null> {
  if (isRotatedPage(page)) return null;
  const content = await page.getTextContent();
  const { widths, glyphs } = await pageLayout(page);
  return pageTextFromItems(content.items as TextItemLike[], pageHeightOf(page), widths, 'reading', glyphs ?? undefined);
}
