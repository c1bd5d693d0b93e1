// What each pending region covers, as the list of marked regions names it: the
// recognised text of a box marked on a scan, else the page's own text the
// box takes. The page's text layer cannot say it: under a pending box its
// spans are emptied so the text can be neither read nor copied there.

import type { Rect } from './model';
import type { PageText } from './pageText';
import { buildPageText, type TextPage } from './pdfText';
import type { PendingRegion } from './reasonCodes';
import { runBody, takesBody } from '../view/marking';

export interface PagedDocument {
  getPage(n: number): Promise<unknown>;
}

/**
 * The body of code unit |at| of the page string, as the engine measures the
 * glyph that drew it; from its share of its item where the glyph is not
 * known (the whole item when the item's widths are not).
 */
function unitBody(page: PageText, at: number): Rect | null {
  const item = page.charRun[at] ?? -1;
  if (item < 0) return null;
  const glyph = page.glyphOf?.[item]?.[page.charOff[at]!] ?? -1;
  const body = glyph >= 0 ? page.glyphs?.[glyph]?.body : undefined;
  if (body !== undefined) return body;
  const g = page.geom[item];
  if (g === undefined || g.len === 0 || !(g.width > 0)) return null;
  const offsets = g.advOffsets;
  const total = offsets[g.len] ?? 0;
  const off = page.charOff[at]!;
  const from = total > 0 ? ((offsets[off] ?? 0) / total) * g.width : 0;
  const to = total > 0 ? ((offsets[off + 1] ?? 0) / total) * g.width : g.width;
  return runBody([g.left + from, page.pageHeight - g.baseline], [1, 0], [0, 1], to - from, g.height);
}

/**
 * The page text |rect| takes, by the engine's rule (`takesBody`): each
 * character whose glyph the box takes, a space for every other one; runs of
 * white space become one space and the ends are trimmed. '' without a text
 * model.
 */
export function textTakenBy(page: PageText | null, rect: Rect): string {
  if (page === null) return '';
  let text = '';
  for (let k = 0; k < page.pageStr.length; k++) {
    if ((page.charRun[k] ?? -1) < 0) {
      text += ' ';
      continue;
    }
    const body = unitBody(page, k);
    if (body === null) continue;
    text += takesBody(rect, body) ? page.pageStr[k] : ' ';
  }
  return text.replace(/\s+/g, ' ').trim();
}

/** One text per region, in order; '' where nothing readable lies under a box. Each page is read once. */
export async function coveredTexts(doc: PagedDocument, regions: readonly PendingRegion[]): Promise<string[]> {
  const pages = new Map<number, Promise<PageText | null>>();
  const textOf = (index: number): Promise<PageText | null> => {
    let text = pages.get(index);
    if (text === undefined) {
      // A page that cannot be read covers nothing readable; the others still answer.
      text = doc
        .getPage(index + 1)
        .then(
          (page) => buildPageText(page as TextPage),
          () => null,
        )
        .catch(() => null);
      pages.set(index, text);
    }
    return text;
  };
  return Promise.all(
    regions.map(async (region) => {
      const recognised = region.source === 'ocr' ? (region.text ?? '').replace(/\s+/g, ' ').trim() : '';
      return recognised !== '' ? recognised : textTakenBy(await textOf(region.page), region.rect);
    }),
  );
}
