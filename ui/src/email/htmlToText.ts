// The text an HTML-only message shows. Nothing of the markup is interpreted
// beyond line breaks: no link, image or style is ever fetched or applied.

const NAMED: Record<string, string> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
  copy: '©',
  reg: '®',
  trade: '™',
  deg: '°',
  euro: '€',
  pound: '£',
  cent: '¢',
  yen: '¥',
  sect: '§',
  middot: '·',
  bull: '•',
  hellip: '…',
  mdash: '—',
  ndash: '–',
  rsquo: '’',
  lsquo: '‘',
  rdquo: '”',
  ldquo: '“',
  laquo: '«',
  raquo: '»',
  agrave: 'à',
  aacute: 'á',
  acirc: 'â',
  atilde: 'ã',
  auml: 'ä',
  aring: 'å',
  aelig: 'æ',
  ccedil: 'ç',
  egrave: 'è',
  eacute: 'é',
  ecirc: 'ê',
  euml: 'ë',
  igrave: 'ì',
  iacute: 'í',
  icirc: 'î',
  iuml: 'ï',
  ntilde: 'ñ',
  ograve: 'ò',
  oacute: 'ó',
  ocirc: 'ô',
  otilde: 'õ',
  ouml: 'ö',
  oslash: 'ø',
  ugrave: 'ù',
  uacute: 'ú',
  ucirc: 'û',
  uuml: 'ü',
  yacute: 'ý',
  yuml: 'ÿ',
  szlig: 'ß',
  Agrave: 'À',
  Aacute: 'Á',
  Acirc: 'Â',
  Atilde: 'Ã',
  Auml: 'Ä',
  Aring: 'Å',
  AElig: 'Æ',
  Ccedil: 'Ç',
  Egrave: 'È',
  Eacute: 'É',
  Ecirc: 'Ê',
  Euml: 'Ë',
  Igrave: 'Ì',
  Iacute: 'Í',
  Icirc: 'Î',
  Iuml: 'Ï',
  Ntilde: 'Ñ',
  Ograve: 'Ò',
  Oacute: 'Ó',
  Ocirc: 'Ô',
  Otilde: 'Õ',
  Ouml: 'Ö',
  Oslash: 'Ø',
  Ugrave: 'Ù',
  Uacute: 'Ú',
  Ucirc: 'Û',
  Uuml: 'Ü',
  Yacute: 'Ý',
};

function codePoint(n: number, original: string): string {
  return Number.isInteger(n) && n >= 0 && n <= 0x10ffff ? String.fromCodePoint(n) : original;
}

function decodeReferences(text: string): string {
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);/g, (whole, body: string) => {
    if (body.startsWith('#x') || body.startsWith('#X')) return codePoint(parseInt(body.slice(2), 16), whole);
    if (body.startsWith('#')) return codePoint(parseInt(body.slice(1), 10), whole);
    return NAMED[body] ?? NAMED[body.toLowerCase()] ?? whole;
  });
}

const BLOCK_END = /<\/(?:p|div|tr|li|h[1-6]|blockquote|ul|ol|table|section|article|header|footer)\s*>/gi;

const HIDDEN = ['script', 'style', 'head', 'title'] as const;
const NAME_CHAR = /[A-Za-z0-9_]/;

/**
 * |html| with every script, style, head and title element, from its opening
 * tag to the first closing tag of the same name, replaced by a space. An
 * element left unclosed stays as it is (its tags go later with the others).
 * Each closing tag is searched for once from where the last search began,
 * never again from every opening tag: a message of unclosed <script> tags
 * costs its length, not its length squared.
 */
function dropHiddenElements(html: string): string {
  // ASCII only, as the names are matched, and so every index stays the same.
  const lower = html.replace(/[A-Z]+/g, (run) => run.toLowerCase());
  // Where the next closing tag of each name starts and ends, found from at
  // least |from|; -1 when there is none from there on.
  const closers = new Map<string, { from: number; at: number; end: number }>();
  const closerAfter = (name: string, from: number) => {
    const known = closers.get(name);
    if (known !== undefined && from >= known.from && (known.at < 0 || known.at >= from)) return known;
    const pattern = new RegExp(`</${name}\\s*>`, 'g');
    pattern.lastIndex = from;
    const m = pattern.exec(lower);
    const found = m === null ? { from, at: -1, end: -1 } : { from, at: m.index, end: m.index + m[0].length };
    closers.set(name, found);
    return found;
  };
  let out = '';
  let copied = 0;
  let at = lower.indexOf('<');
  while (at >= 0) {
    const name = HIDDEN.find((n) => lower.startsWith(n, at + 1) && !NAME_CHAR.test(lower.charAt(at + 1 + n.length)));
    if (name !== undefined) {
      const openEnd = lower.indexOf('>', at + 1 + name.length);
      // No '>' from here on: no tag of any kind can end, so nothing more goes.
      if (openEnd < 0) break;
      const closer = closerAfter(name, openEnd + 1);
      if (closer.at >= 0) {
        out += `${html.slice(copied, at)} `;
        copied = closer.end;
        at = lower.indexOf('<', copied);
        continue;
      }
    }
    at = lower.indexOf('<', at + 1);
  }
  return out + html.slice(copied);
}

/** |html| without its tags: each '<' up to the first '>' after it. A '<' with no '>' after it stays. */
function dropTags(html: string): string {
  let out = '';
  let copied = 0;
  for (let at = html.indexOf('<'); at >= 0; at = html.indexOf('<', copied)) {
    const end = html.indexOf('>', at);
    if (end < 0) break;
    out += html.slice(copied, at);
    copied = end + 1;
  }
  return out + html.slice(copied);
}

/** |html| with hidden elements gone, line breaks and block ends made line feeds, and every other tag removed. */
export function stripMarkup(html: string): string {
  return dropTags(
    dropHiddenElements(html)
      .replace(/<br\s*\/?>/gi, '\n')
      .replace(BLOCK_END, '\n'),
  );
}

export function htmlToText(html: string): string {
  const text = decodeReferences(stripMarkup(html));
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t\f\v]+/g, ' ')
    .split('\n')
    .map((line) => line.trim())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
