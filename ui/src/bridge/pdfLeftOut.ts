// The message pdf.js's worker, as the build emits it (pdfWorkerBounds.ts),
// sends the window when it leaves a picture out of a page.

/** What the worker tells the window it left out of a page. */
export type LeftOut = 'image' | 'shading' | 'operators';

/** The key of the worker's own message; pdf.js's handlers ignore messages without their names. */
export const leftOutKey = 'veskarLeftOut';

/** The page (from 1) and what was left out, if |data| is the worker's message of its own. */
export function leftOutNotice(data: unknown): { page: number; what: LeftOut } | null {
  if (typeof data !== 'object' || data === null || !(leftOutKey in data)) return null;
  const notice: unknown = (data as Record<string, unknown>)[leftOutKey];
  if (typeof notice !== 'object' || notice === null) return null;
  const { page, what } = notice as { page?: unknown; what?: unknown };
  if (typeof page !== 'number' || !Number.isInteger(page) || page < 0) return null;
  if (what !== 'image' && what !== 'shading' && what !== 'operators') return null;
  return { page: page + 1, what };
}
