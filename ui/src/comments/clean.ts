// Texts from other applications' annotations come from untrusted files: they
// are cleaned of invisible and direction-changing characters and bounded
// before the window shows them.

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

export function cleanAuthor(text: string): string {
  return cleanText(text.replace(/[\r\n\t\u2028\u2029]+/g, ' ').replace(/ {2,}/g, ' '), AUTHOR_LIMIT);
}

const PDF_DATE = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?([Zz+-])?(\d{2})?'?(\d{2})?'?/;

/** A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'", every part after the year optional) as a UTC date, or null. */
export function parsePdfDate(text: string): Date | null {
  const m = PDF_DATE.exec(text.trim());
  if (m === null) return null;
  const part = (i: number, fallback: number) => (m[i] === undefined ? fallback : Number(m[i]));
  const [year, month, day, hour, minute, second] = [part(1, 0), part(2, 1), part(3, 1), part(4, 0), part(5, 0), part(6, 0)];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  // A day the month does not have (30 February) is no date.
  if (day > new Date(Date.UTC(year, month, 0)).getUTCDate()) return null;
  let offset = 0;
  const sign = m[7];
  if (sign === '+' || sign === '-') {
    const [oh, om] = [part(8, 0), part(9, 0)];
    if (oh > 23 || om > 59) return null;
    offset = (sign === '+' ? 1 : -1) * (oh * 60 + om);
  }
  const at = new Date(0);
  at.setUTCFullYear(year, month - 1, day);
  at.setUTCHours(hour, minute - offset, second, 0);
  return at;
}
