// Dates of other applications' annotations; their texts are cleaned by
// dialogs/untrusted.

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
