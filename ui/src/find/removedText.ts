// Fills Find with what a box of the last applied redaction covered, read from
// the bytes that went into that redaction.

import { openPdf } from '../bridge/pdf';
import { textUnderRect } from './pageText';
import { buildPageText, type TextPage } from './pdfText';
import type { RegionInput } from './reasonCodes';
import type { SearchablePdf } from './search';

export const REDACTION_NOT_OPEN = "This redaction is no longer open, so Veskar can't fill in what it removed. Use Find.";
export const REMOVED_TEXT_UNREADABLE = "Veskar couldn't read the text this box removed (it may be part of an image), so Find was not filled in.";

export interface RemovedTextSource {
  /** True while the last applied redaction is the one shown, in the same tab. */
  isShown(): boolean;
  /** The input of that redaction and its regions. */
  input: Uint8Array;
  regions: readonly RegionInput[];
  /** Sets the query, opens the find bar and shows the page (0-based). */
  fill(query: string, page: number): void;
  open?: (bytes: Uint8Array) => Promise<SearchablePdf>;
}

async function readUnder(source: RemovedTextSource, region: RegionInput): Promise<string> {
  const pdf = await (source.open ?? openPdf)(source.input);
  try {
    const page = (await pdf.getPage(region.page + 1)) as TextPage;
    return textUnderRect(await buildPageText(page), region);
  } finally {
    await pdf.destroy();
  }
}

/** Null when Find was filled or nothing is to be said; otherwise the message to show. */
export async function findRemovedText(regionIndex: number, pages: readonly number[], source: RemovedTextSource): Promise<string | null> {
  if (!source.isShown()) return REDACTION_NOT_OPEN;
  const region = source.regions[regionIndex];
  let text = '';
  if (region !== undefined) {
    try {
      text = await readUnder(source, region);
    } catch {
      text = '';
    }
  }
  if (!source.isShown()) return null;
  if (text === '') return REMOVED_TEXT_UNREADABLE;
  source.fill(text, pages[0] ?? region?.page ?? 0);
  return null;
}
