// Text drawn invisible over a picture: the searchable layer of a scan, made
// by a recogniser (ours or another program's). What a reader sees there is
// the picture, and the invisible glyphs stand where the recogniser guessed
// its letters: a layer that squeezes each word and the space after it into
// the word's width leaves its glyphs short of the word's last letter. So a
// match on such text gets boxes grown to the picture's ink: over the letters
// the boxes cut and, where the match ends a word, over the rest of that
// word's letters up to the space before the next word, and up and down to
// the ink of the word's own line. Such a match is marked, so that its
// removal is proven by reading the picture again rather than the text alone.
import type { PageRotation, Rect, SearchMatch } from './model';
import type { PageText } from './pageText';
import { bboxToPdfRect, canvasPicture, growOverInk, normaliseRotation, pdfRectToPixelBox, renderPage, type Picture, type RenderablePage } from './pictureInk';
import { takesBody } from '../view/marking';

/** What growing a match's boxes needs to know of it. */
export interface PictureRange {
  /** The largest font size of its glyphs, in page units. */
  size: number;
  /** A letter or digit stands right before it, or right after it: it starts, or ends, inside a word. */
  inWordBefore: boolean;
  inWordAfter: boolean;
}

/** A rendering of a page with what maps page space onto it. */
export interface PageRendering {
  picture: Picture;
  scale: number;
  viewBox: [number, number, number, number];
  userUnit: number;
  /** The page's turn, which the rendering shows it upright by (none when absent). */
  rotation?: PageRotation;
}

// The scale pages are rendered at to grow boxes: as the recogniser reads them.
export const PICTURE_SCALE = 3;
// Clear columns that end a word's ink, as a share of its font size: wider
// than the space between two letters, narrower than a word space.
const WORD_GAP_SHARE = 0.15;
// How far a box may grow, as shares of the font size: along the line (a
// recogniser's guess can be short by a letter or two), and across it (to a
// letter's ascender or descender, not into the next line).
const ALONG_REACH = 2;
const ACROSS_REACH = 0.35;

const letterOrDigit = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);

/**
 * The range start..end of the page string when every glyph it stands on
 * was drawn invisible; null when some of it is visible text (or none of it
 * could be placed). Where a character's glyph is not known, the glyphs the
 * range's boxes take count instead.
 */
export function pictureRange(text: PageText, start: number, end: number, rects: readonly Rect[]): PictureRange | null {
  const glyphs = text.glyphs;
  if (glyphs === undefined) return null;
  const used = new Set<number>();
  let unpaired = false;
  for (let k = start; k < end; k++) {
    const item = text.charRun[k] ?? -1;
    if (item < 0 || /\s/.test(text.pageStr[k]!)) continue;
    const glyph = text.glyphOf?.[item]?.[text.charOff[k]!] ?? -1;
    if (glyph >= 0) used.add(glyph);
    else unpaired = true;
  }
  if (unpaired) glyphs.forEach((g, k) => g.body !== undefined && rects.some((r) => takesBody(r, g.body!)) && used.add(k));
  if (used.size === 0) return null;
  let size = 0;
  for (const k of used) {
    const g = glyphs[k]!;
    if (g.invisible !== true) return null;
    size = Math.max(size, (g.y1 - g.y0) / 1.2);
  }
  return { size, inWordBefore: letterOrDigit(text.pageStr[start - 1]), inWordAfter: letterOrDigit(text.pageStr[end]) };
}

/** The page rendered for growing boxes, or null where it cannot be (no canvas, no renderer). */
export async function renderForPicture(page: {
  view?: number[];
  userUnit?: unknown;
  rotate?: unknown;
  render?: unknown;
  getViewport?: unknown;
}): Promise<PageRendering | null> {
  const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view ?? [];
  // The page is drawn turned as it is shown: a scan fed sideways reads upright,
  // its lines running across the picture as the growing expects.
  const rotation = normaliseRotation(page.rotate);
  if (typeof page.render !== 'function' || typeof page.getViewport !== 'function' || !(x1 > x0 && y1 > y0) || rotation === null) return null;
  try {
    const canvas = await renderPage(page as unknown as RenderablePage, PICTURE_SCALE);
    const picture = canvas === null ? null : canvasPicture(canvas);
    if (picture === null) return null;
    const userUnit = typeof page.userUnit === 'number' && page.userUnit > 0 ? page.userUnit : 1;
    return { picture, scale: PICTURE_SCALE, viewBox: [x0, y0, x1, y1], userUnit, rotation };
  } catch {
    return null;
  }
}

/** |rects| grown to the ink of |rendering| as the match |range| says; never smaller. */
export function growOnPicture(rects: readonly Rect[], range: PictureRange, rendering: PageRendering): Rect[] {
  const px = range.size * rendering.scale * rendering.userUnit;
  return rects.map((rect, i) => {
    const box = pdfRectToPixelBox(rect, rendering.scale, rendering.viewBox, rendering.rotation ?? 0, rendering.userUnit);
    // Only the ends of the match grow over whole words: a box that ends
    // inside a word grows just to the edge of the letter it cuts.
    const first = i === 0;
    const last = i === rects.length - 1;
    const wordGap = Math.max(2, Math.round(WORD_GAP_SHARE * px));
    const along = growOverInk(box, rendering.picture, {
      gap: 1,
      reach: Math.ceil(ALONG_REACH * px),
    });
    const grownLeft = first && range.inWordBefore ? along.x0 : growOverInk(box, rendering.picture, { gap: wordGap, reach: Math.ceil(ALONG_REACH * px) }).x0;
    const grownRight = last && range.inWordAfter ? along.x1 : growOverInk(box, rendering.picture, { gap: wordGap, reach: Math.ceil(ALONG_REACH * px) }).x1;
    const across = growOverInk({ ...box, x0: grownLeft, x1: grownRight }, rendering.picture, {
      gap: 1,
      reach: Math.ceil(ACROSS_REACH * px),
      across: true,
      leftmost: grownLeft,
      rightmost: grownRight,
    });
    const grown = bboxToPdfRect(across, rendering.scale, rendering.viewBox, rendering.rotation ?? 0, 0, rendering.userUnit);
    const x = Math.min(rect.x, grown.x);
    const y = Math.min(rect.y, grown.y);
    return { x, y, width: Math.max(rect.x + rect.width, grown.x + grown.width) - x, height: Math.max(rect.y + rect.height, grown.y + grown.height) - y };
  });
}

/**
 * The matches of one page with those on picture text marked and their boxes
 * grown to the picture (rendered once, by |render|, only when some match
 * needs it). A page that cannot be rendered keeps the boxes as they are:
 * the mark still makes the removal proven on the picture.
 */
export async function onPicture(
  matches: readonly SearchMatch[],
  ranges: { get(match: SearchMatch): PictureRange | undefined },
  render: () => Promise<PageRendering | null>,
): Promise<SearchMatch[]> {
  if (!matches.some((match) => ranges.get(match) !== undefined)) return [...matches];
  const rendering = await render();
  return matches.map((match) => {
    const range = ranges.get(match);
    if (range === undefined) return match;
    return { ...match, picture: true as const, rects: rendering === null ? match.rects : growOnPicture(match.rects, range, rendering) };
  });
}
