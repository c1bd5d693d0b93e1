// The appearance of a multi-line text field, laid out in time linear in the
// value's length. pdf-lib's own layout tries, for every line, each shorter
// break of the whole rest of the text, measuring each try from its start:
// the time grows with the cube of the length, and a 5,000-character answer
// kept the window busy for most of a minute. This draws what pdf-lib's
// provider draws (same box, padding, colours, size rule and line height);
// only the breaking is done in one pass. Single-line and combed fields keep
// pdf-lib's provider, whose layouts are already linear.
import {
  adjustDimsForRotation,
  cmyk,
  componentsToColor,
  defaultTextFieldAppearanceProvider,
  drawTextField,
  grayscale,
  reduceRotation,
  rgb,
  rotateInPlace,
  setFillingColor,
  setFontAndSize,
  TextAlignment,
  type AppearanceProviderFor,
  type Color,
  type PDFFont,
  type PDFTextField,
} from 'pdf-lib';

/** The parts of a field or widget that carry a default appearance string. */
interface HasAppearance {
  getDefaultAppearance(): string | undefined;
  setDefaultAppearance(appearance: string): void;
}

const SIZE_IN_DA = /\/([^\0\t\n\f\r ]+)[\0\t\n\f\r ]+(\d*\.\d+|\d+)[\0\t\n\f\r ]+Tf/g;
const COLOUR_IN_DA = /(\d*\.\d+|\d+)[\0\t\n\f\r ]*(\d*\.\d+|\d+)?[\0\t\n\f\r ]*(\d*\.\d+|\d+)?[\0\t\n\f\r ]*(\d*\.\d+|\d+)?[\0\t\n\f\r ]+(g|rg|k)/g;

function lastMatch(text: string, pattern: RegExp): RegExpMatchArray | null {
  let last: RegExpMatchArray | null = null;
  for (const m of text.matchAll(pattern)) last = m;
  return last;
}

function sizeIn(owner: HasAppearance): number | undefined {
  const m = lastMatch(owner.getDefaultAppearance() ?? '', SIZE_IN_DA);
  const size = Number(m?.[2]);
  return m !== null && Number.isFinite(size) ? size : undefined;
}

function colourIn(owner: HasAppearance): Color | undefined {
  const m = lastMatch(owner.getDefaultAppearance() ?? '', COLOUR_IN_DA);
  if (m === null) return undefined;
  const [, c1, c2, c3, c4, space] = m;
  if (space === 'g' && c1) return grayscale(Number(c1));
  if (space === 'rg' && c1 && c2 && c3) return rgb(Number(c1), Number(c2), Number(c3));
  if (space === 'k' && c1 && c2 && c3 && c4) return cmyk(Number(c1), Number(c2), Number(c3), Number(c4));
  return undefined;
}

/** The paragraphs as pdf-lib reads a value: tabs as four spaces, the line breaks it knows. */
function paragraphsOf(text: string): string[] {
  return (
    text
      .replace(/\t|\u0085|\u2028|\u2029/g, '    ')
      .replace(/[\b\v]/g, '')
      // eslint-disable-next-line no-control-regex
      .split(/[\n\f\r\u000B]/)
  );
}

/** Widths at size 1, one measurement per distinct character. */
function widthsAtOne(font: PDFFont): (ch: string) => number {
  const known = new Map<string, number>();
  return (ch) => {
    let w = known.get(ch);
    if (w === undefined) {
      w = font.widthOfTextAtSize(ch, 1);
      known.set(ch, w);
    }
    return w;
  };
}

const isSpace = (ch: string) => /\s/.test(ch);

/**
 * The lines of |text| broken to fit |maxWidth| at |size|: each line is the
 * longest run up to a white-space character that is narrower than the box,
 * and the rest goes on trimmed, as pdf-lib breaks them. A word wider than the
 * box stands on a line of its own. One pass over the text per line, never
 * over the rest of it.
 */
export function breakLines(text: string, maxWidth: number, size: number, font: PDFFont): string[] {
  const widthOf = widthsAtOne(font);
  const out: string[] = [];
  for (const paragraph of paragraphsOf(text)) {
    let rest = paragraph;
    for (;;) {
      let width = 0;
      let lastBreak = 0; // the end of the longest run that fits, at a white-space character
      let end = 0;
      for (; end < rest.length; end++) {
        const ch = rest[end]!;
        if (end > 0 && isSpace(ch) && width * size < maxWidth) lastBreak = end;
        width += widthOf(ch);
        if (width * size >= maxWidth) break;
      }
      if (end === rest.length && width * size < maxWidth) {
        out.push(rest);
        break;
      }
      let cut = lastBreak;
      if (cut === 0) {
        // Nothing fits before the first break: the first word alone.
        const space = rest.slice(1).search(/\s/);
        cut = space < 0 ? rest.length : space + 1;
      }
      // Pairs kerned across characters: the measured line must fit too.
      while (cut > 0 && font.widthOfTextAtSize(rest.slice(0, cut), size) >= maxWidth) {
        let earlier = cut - 1;
        while (earlier > 0 && !isSpace(rest[earlier]!)) earlier--;
        if (earlier === 0) break;
        cut = earlier;
      }
      out.push(rest.slice(0, cut));
      rest = rest.slice(cut).trim();
      if (rest === '') break;
    }
  }
  return out;
}

const MIN_SIZE = 4;
const MAX_SIZE = 500;

/**
 * pdf-lib's rule for an automatic size, with each word measured once: the
 * largest whole size below the first at which the wrapped text is taller
 * than the box.
 */
export function autoFontSize(text: string, width: number, height: number, font: PDFFont): number {
  const widthOf = widthsAtOne(font);
  const paragraphs = paragraphsOf(text).map((line) => {
    const words = line.split(' ');
    return words.map((w, i) => {
      const word = i === words.length - 1 ? w : `${w} `;
      let sum = 0;
      for (const ch of word) sum += widthOf(ch);
      return sum;
    });
  });
  let size = MIN_SIZE;
  while (size < MAX_SIZE) {
    let used = 0;
    for (const words of paragraphs) {
      used += 1;
      let remaining = width;
      for (const w of words) {
        remaining -= w * size;
        if (remaining <= 0) {
          used += 1;
          remaining = width - w * size;
        }
      }
    }
    const lineHeight = font.heightAtSize(size) * 1.2;
    if (lineHeight * used > Math.abs(height)) return size - 1;
    size += 1;
  }
  return size;
}

/** The appearance provider for text fields: multi-line ones laid out here, the rest by pdf-lib. */
export const textFieldAppearance: AppearanceProviderFor<PDFTextField> = (field, widget, font) => {
  if (!field.isMultiline()) return defaultTextFieldAppearanceProvider(field, widget, font);
  const acro = field.acroField as unknown as HasAppearance;
  const widgetDa = widget as unknown as HasAppearance;
  const widgetColour = colourIn(widgetDa);
  const widgetSize = sizeIn(widgetDa);
  const rectangle = widget.getRectangle();
  const ap = widget.getAppearanceCharacteristics();
  const borderWidth = widget.getBorderStyle()?.getWidth() ?? 0;
  const rotation = reduceRotation(ap?.getRotation());
  const { width, height } = adjustDimsForRotation(rectangle, rotation);
  const padding = field.isCombed() ? 0 : 1;
  const bounds = {
    x: borderWidth + padding,
    y: borderWidth + padding,
    width: width - (borderWidth + padding) * 2,
    height: height - (borderWidth + padding) * 2,
  };
  const text = field.getText() ?? '';
  const given = widgetSize ?? sizeIn(acro);
  const fontSize = given === undefined || given === 0 ? autoFontSize(text, bounds.width, bounds.height, font) : given;
  const lineHeight = font.heightAtSize(fontSize) * 1.2;
  const alignment = field.getAlignment();
  let y = bounds.y + bounds.height;
  const textLines = breakLines(text, bounds.width, fontSize, font).map((line) => {
    const lineWidth = font.widthOfTextAtSize(line, fontSize);
    const x =
      alignment === TextAlignment.Center
        ? bounds.x + bounds.width / 2 - lineWidth / 2
        : alignment === TextAlignment.Right
          ? bounds.x + bounds.width - lineWidth
          : bounds.x;
    y -= lineHeight;
    return { text: line, encoded: font.encodeText(line), width: lineWidth, height: font.heightAtSize(fontSize), x, y };
  });
  const textColor = widgetColour ?? colourIn(acro) ?? rgb(0, 0, 0);
  // An automatic size stays automatic: written as the size of this value,
  // a longer value applied later would be drawn at it and run past the box.
  const daSize = given === undefined || given === 0 ? 0 : fontSize;
  const da = [setFillingColor(textColor).toString(), setFontAndSize(font.name, daSize).toString()].join('\n');
  (widgetColour !== undefined || widgetSize !== undefined ? widgetDa : acro).setDefaultAppearance(da);
  return [
    ...rotateInPlace({ ...rectangle, rotation }),
    ...drawTextField({
      x: borderWidth / 2,
      y: borderWidth / 2,
      width: width - borderWidth,
      height: height - borderWidth,
      borderWidth,
      borderColor: componentsToColor(ap?.getBorderColor()),
      textColor,
      font: font.name,
      fontSize,
      color: componentsToColor(ap?.getBackgroundColor()),
      textLines,
      padding,
    }),
  ];
};
