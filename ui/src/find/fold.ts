// Text as a reader compares it: the one folding Find, name lists, Replace and
// the after-checks compare text under, and the engine's survivor search too
// (it has the same definition in C++, held to the same table of cases:
// redaction-core/tests/detection/folded_text_cases.json). Two texts a reader
// takes for the same words fold alike:
// - invisible characters are dropped (category Cf or Default_Ignorable_Code_Point:
//   soft hyphens, zero-width spaces and joiners, byte-order marks, bidirectional controls);
// - compatibility forms and compositions are those of NFKC: full-width Latin
//   as CJK documents write names, ligatures as their letters, a letter and
//   its combining accent as the precomposed letter;
// - letters are case-folded: each character's full lower-case mapping of the
//   full upper-case mapping of its lower-case mapping, without locale or
//   context ("STRASSE", "Straße" and "STRAẞE" fold alike);
// - apostrophes and primes fold to U+0027, hyphens, dashes and the minus sign to U+002D;
// - white space folds to U+0020, one for each run.
// Text is cut into segments (a character and the marks, Hangul vowels and
// finals and invisible characters after it), each folded on its own, so that
// every folded code unit can say where in the text it came from. Joining
// words over a hyphen at a line end or a page break belongs to whoever reads
// lines and pages.

const INVISIBLE = /^[\p{Cf}\p{Default_Ignorable_Code_Point}]$/u;
const MARK = /^\p{M}$/u;
const WHITE = /^\p{White_Space}$/u;
const SOFT_DOTTED_DOT = /(\p{Soft_Dotted})\u0307/gu;

const APOSTROPHES = new Set([0x27, 0x60, 0xb4, 0x2b9, 0x2bb, 0x2bc, 0x2bd, 0x2018, 0x2019, 0x201b, 0x2032, 0xff07]);
const HYPHENS = new Set([
  0x2d, 0x58a, 0x5be, 0x1806, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2043, 0x2212, 0x2e17, 0x2e1a, 0x2e3a, 0x2e3b, 0xfe58, 0xfe63, 0xff0d,
]);

export const FOLDED_SPACE = ' ';
export const FOLDED_HYPHEN = '-';
export const FOLDED_APOSTROPHE = "'";

/** A folded text and, for each of its code units, where the segment it came from starts in the text. */
export interface Folded {
  text: string;
  from: number[];
}

function punctuationFolded(ch: string): string {
  const cp = ch.codePointAt(0)!;
  if (APOSTROPHES.has(cp)) return FOLDED_APOSTROPHE;
  if (HYPHENS.has(cp)) return FOLDED_HYPHEN;
  if (WHITE.test(ch)) return FOLDED_SPACE;
  return ch;
}

function isInvisible(ch: string): boolean {
  return INVISIBLE.test(ch);
}

function continuesSegment(ch: string): boolean {
  const cp = ch.codePointAt(0)!;
  if ((cp >= 0x1161 && cp <= 0x1175) || (cp >= 0x11a8 && cp <= 0x11c2)) return true;
  return MARK.test(ch) || isInvisible(ch);
}

function foldAscii(code: number, keepCase: boolean): string {
  if (code >= 0x41 && code <= 0x5a) return keepCase ? String.fromCharCode(code) : String.fromCharCode(code + 0x20);
  if (code === 0x60) return FOLDED_APOSTROPHE;
  if (code === 0x09 || code === 0x0a || code === 0x0b || code === 0x0c || code === 0x0d) return FOLDED_SPACE;
  return String.fromCharCode(code);
}

function foldSegment(segment: string, keepCase: boolean): string {
  let source = '';
  for (const ch of segment) if (!isInvisible(ch)) source += punctuationFolded(ch);
  if (source === '') return '';
  let out = '';
  for (const ch of source.normalize('NFKC')) {
    const cased = keepCase ? ch : ch.toLowerCase().toUpperCase().toLowerCase();
    for (const c of cased) out += punctuationFolded(c);
  }
  // A dot above on a letter that has its dot already (the i that the capital
  // dotted I lower-cases to, or an i written with the mark) adds nothing a
  // reader sees: "İlker" and "ILKER" read as the same name.
  return out.replace(SOFT_DOTTED_DOT, '$1');
}

/** |text| folded, with where each folded code unit came from. */
export function foldForReading(text: string, keepCase = false): Folded {
  let out = '';
  const from: number[] = [];
  let afterSpace = false;
  const put = (folded: string, at: number) => {
    for (const c of folded) {
      if (c === FOLDED_SPACE) {
        if (afterSpace) continue;
        afterSpace = true;
      } else {
        afterSpace = false;
      }
      out += c;
      for (let u = 0; u < c.length; u++) from.push(at);
    }
  };
  let pos = 0;
  while (pos < text.length) {
    const code = text.charCodeAt(pos);
    // Nothing composes with an ASCII character that another ASCII character follows.
    if (code < 0x80 && (pos + 1 === text.length || text.charCodeAt(pos + 1) < 0x80)) {
      put(foldAscii(code, keepCase), pos);
      pos += 1;
      continue;
    }
    let end = pos + String.fromCodePoint(text.codePointAt(pos)!).length;
    while (end < text.length) {
      const ch = String.fromCodePoint(text.codePointAt(end)!);
      if (!continuesSegment(ch)) break;
      end += ch.length;
    }
    put(foldSegment(text.slice(pos, end), keepCase), pos);
    pos = end;
  }
  return { text: out, from };
}

const NO_SPACES = /^[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]$/u;
const ALPHANUMERIC = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]$/u;

/**
 * Whether |ch| (one folded character, or '') goes on with a word of letters
 * or digits beside it: a letter or digit of a script that puts spaces
 * between its words. Han, kana, Hangul, Thai, Lao, Khmer and Myanmar are
 * written without them, so a Latin name followed by an honorific in kanji
 * ends where the kanji begin.
 */
export function continuesWord(ch: string): boolean {
  return ALPHANUMERIC.test(ch) && !NO_SPACES.test(ch);
}

/** |text| folded. */
export function foldedForReading(text: string, keepCase = false): string {
  return foldForReading(text, keepCase).text;
}

/**
 * Whether a reader reads |a| and |b| as the same words: folded alike once
 * white space and hyphens are read past (a match found over a line end,
 * "Kes-" "trel", reads as the term "Kestrel").
 */
export function readsAlike(a: string, b: string, keepCase = false): boolean {
  const compact = (text: string) => foldedForReading(text, keepCase).replace(/[ -]/g, '');
  return compact(a) === compact(b);
}
