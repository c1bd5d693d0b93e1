// Small display helpers for a Check's figures.

/** "1023 B", "2 KB", "1.5 MB": binary units, as the file manager counts them. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** A hash longer than 16 characters as its first and last 8; none as nothing. */
export function shortHash(hex: string | null | undefined): string {
  if (hex === null || hex === undefined) return '';
  return hex.length > 16 ? `${hex.slice(0, 8)}\u2026${hex.slice(-8)}` : hex;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

/** "5 Mar 2026 14:07" in local time; a text that is no time is shown as it is. */
export function formatCheckedAt(text: string): string {
  const at = new Date(text);
  if (text.trim() === '' || Number.isNaN(at.getTime())) return text;
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}
