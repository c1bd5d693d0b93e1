// Redacted outputs are offered under a name built from the user's template and
// made safe for every file system before the save dialog sees it.

export const STEM_LIMIT = 120;

export interface NameSource {
  sourceName: string;
  date: Date;
}

export interface OutputName {
  stem: string;
  filename: string;
  /** True when making the name safe changed the expanded text. */
  sanitized: boolean;
}

function withoutLastExtension(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

function isoLocalDate(date: Date): string {
  const pad = (n: number, width: number) => String(n).padStart(width, '0');
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

export function expandTemplate(template: string, { sourceName, date }: NameSource): string {
  return template.replace(/\{(\w+)\}/g, (_token, word: string) => {
    switch (word.toLowerCase()) {
      case 'name':
        return withoutLastExtension(sourceName);
      case 'date':
        return isoLocalDate(date);
      default:
        return '';
    }
  });
}

const RESERVED_DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

function dropTrailingSpacesAndDots(text: string): string {
  return text.replace(/[ .]+$/, '');
}

/** Cuts to the limit without leaving half of a surrogate pair at the end. */
function cutToLimit(text: string): string {
  if (text.length <= STEM_LIMIT) return text;
  const last = text.charCodeAt(STEM_LIMIT - 1);
  const splitsPair = last >= 0xd800 && last <= 0xdbff;
  return text.slice(0, splitsPair ? STEM_LIMIT - 1 : STEM_LIMIT);
}

export function sanitizeFileName(text: string): string {
  let stem = text.split(/[/\\]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  stem = stem.replace(/[\u0000-\u001f<>:"|?*]/g, '');
  if (/^\.+$/.test(stem)) stem = '';
  stem = dropTrailingSpacesAndDots(stem).replace(/^\s+/, '');
  if (stem.length > STEM_LIMIT) stem = dropTrailingSpacesAndDots(cutToLimit(stem));
  const device = (stem.split('.')[0] ?? '').replace(/ +$/, '');
  if (RESERVED_DEVICE.test(device)) stem = `_${stem}`;
  return stem === '' ? 'document' : stem;
}

export function outputFileName(template: string, source: NameSource): OutputName {
  const expanded = expandTemplate(template, source);
  const stem = sanitizeFileName(expanded);
  return { stem, filename: `${stem}.pdf`, sanitized: stem !== expanded };
}

/** The folder part of a path, separator included; "" when it has none. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(0, cut + 1);
}
