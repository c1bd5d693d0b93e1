// Invisible characters hide a word from a search without hiding it from a
// reader. Stripped text is searched; matches map back to the text as written.

const IGNORABLE = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/u;
const IGNORABLES = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu;

export function isIgnorable(ch: string): boolean {
  return IGNORABLE.test(ch);
}

export function stripIgnorables(text: string): string {
  return text.replace(IGNORABLES, '');
}

export interface MappedText {
  text: string;
  /** For every code unit of `text`, its index in the unstripped text. */
  origIndex: number[];
}

export function stripIgnorablesMapped(text: string): MappedText {
  let out = '';
  const origIndex: number[] = [];
  let i = 0;
  for (const ch of text) {
    if (!isIgnorable(ch)) {
      out += ch;
      for (let k = 0; k < ch.length; k++) origIndex.push(i + k);
    }
    i += ch.length;
  }
  return { text: out, origIndex };
}

/** [start, end) widened outwards over directly adjacent ignorable code points. */
export function widenOverIgnorables(text: string, start: number, end: number): [number, number] {
  let s = start;
  for (;;) {
    const cp = s >= 2 && /[\udc00-\udfff]/.test(text[s - 1]!) && /[\ud800-\udbff]/.test(text[s - 2]!) ? text.slice(s - 2, s) : text.slice(s - 1, s);
    if (s === 0 || !isIgnorable(cp)) break;
    s -= cp.length;
  }
  let e = end;
  while (e < text.length) {
    const cp = String.fromCodePoint(text.codePointAt(e)!);
    if (!isIgnorable(cp)) break;
    e += cp.length;
  }
  return [s, e];
}

const INVISIBLE = /[\s\p{Z}\p{Cc}\p{Cf}\p{Mn}\p{Me}]/gu;

/** Whether anything shows once white space, separators, controls, format characters and marks are removed. */
export function hasVisibleText(text: string): boolean {
  return text.replace(INVISIBLE, '') !== '';
}
