// Texts that come from outside (other applications' annotations, the names
// AI clients give themselves) are cleaned of invisible and direction-changing
// characters and bounded before the window shows them: a right-to-left
// override would otherwise turn the words around it.
export const TEXT_LIMIT = 2000;
export const AUTHOR_LIMIT = 120;

// Zero-width, bidi embedding and isolate controls, word joiners and the BOM.
const INVISIBLE = /[\u200B-\u200F\u202A-\u202E\u2060-\u2069\uFEFF]/g;
// C0 controls other than TAB and LF, DEL and the C1 controls.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g;

export function cleanText(text: string, limit = TEXT_LIMIT): string {
  const cleaned = text
    .replace(/\r\n?/g, '\n')
    .replace(/[\u2028\u2029]/g, '\n')
    .replace(INVISIBLE, '')
    .replace(CONTROLS, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  // Counted in code points, so a cut never splits a surrogate pair.
  const points = [...cleaned];
  if (points.length <= limit) return cleaned;
  return `${points.slice(0, limit).join('').trimEnd()}\u2026`;
}

/** A person's or program's name: one line. */
export function cleanAuthor(text: string): string {
  return cleanText(text.replace(/[\r\n\t\u2028\u2029]+/g, ' ').replace(/ {2,}/g, ' '), AUTHOR_LIMIT);
}
