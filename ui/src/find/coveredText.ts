// What each pending region covers, as the list of marked regions names it: the
// recognised text of a box marked on a scan, else the page's own text under
// the box. The page's text layer cannot say it: under a pending box its spans
// are emptied so the text can be neither read nor copied there.

import { textUnderRect, type PageText } from './pageText';
import { buildPageText, type TextPage } from './pdfText';
import type { PendingRegion } from './reasonCodes';

export interface PagedDocument {
  getPage(n: number): Promise<unknown>;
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
      return recognised !== '' ? recognised : textUnderRect(await textOf(region.page), region.rect);
    }),
  );
}
