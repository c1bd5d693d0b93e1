import { StandardFontEmbedder, StandardFonts } from 'pdf-lib';

type StandardFontName = Parameters<typeof StandardFontEmbedder.for>[0];
let helvetica: StandardFontEmbedder | null = null;

/** The non-empty texts that the standard Helvetica font (WinAnsi) cannot draw, in input order. */
export function unencodableTexts(texts: readonly string[]): string[] {
  // The enum and the embedder's font names are the same strings under two types.
  helvetica ??= StandardFontEmbedder.for(StandardFonts.Helvetica as unknown as StandardFontName);
  const font = helvetica;
  return texts.filter((text) => {
    if (text === '') return false;
    try {
      font.encodeText(text);
      return false;
    } catch {
      return true;
    }
  });
}

export function unencodableLabelsNote(n: number): string | null {
  if (n <= 0) return null;
  return `Note: ${n} replacement label(s) couldn't be drawn — the standard font can't encode that text (e.g. non-Latin characters). The original text was still removed and verified; only the visible label is missing.`;
}
