// The text model and search as the interface runs them (pdf.js with its
// worker from the page's own origin), for the browser tests to call.
import { openPdf } from '../../../src/bridge/pdf';
import type { Rect } from '../../../src/find/model';
import { rangeRects } from '../../../src/find/pageText';
import { buildPageText, type TextPage } from '../../../src/find/pdfText';
import { searchDocument, type SearchOptions, type SearchResult } from '../../../src/find/search';

export interface FindModel {
  /** For each word, the boxes of every place it occurs on the page (0-based). */
  wordBoxes(bytes: number[], page: number, words: string[]): Promise<Rect[][] | null>;
  search(bytes: number[], query: string, options: SearchOptions): Promise<SearchResult>;
}

declare global {
  interface Window {
    findModel: FindModel;
  }
}

window.findModel = {
  async wordBoxes(bytes, page, words) {
    const pdf = await openPdf(Uint8Array.from(bytes));
    try {
      const text = await buildPageText((await pdf.getPage(page + 1)) as unknown as TextPage);
      if (text === null) return null;
      return words.map((word) => {
        const boxes: Rect[] = [];
        for (let at = text.pageStr.indexOf(word); at >= 0; at = text.pageStr.indexOf(word, at + 1)) {
          boxes.push(...rangeRects(at, at + word.length, text));
        }
        return boxes;
      });
    } finally {
      await pdf.destroy();
    }
  },
  search: (bytes, query, options) => searchDocument(Uint8Array.from(bytes), query, options),
};
