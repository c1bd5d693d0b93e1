// Typesets plain text onto Letter pages: headers, paragraphs and dividers,
// wrapped to the text width. A character the font has no glyph for is drawn
// as "?" and counted, so the user can be told that something on the page is
// not what the message said.
import { rgb, type PDFDocument, type PDFFont, type PDFPage, type RGB } from 'pdf-lib';

export const PAGE_WIDTH = 612;
export const PAGE_HEIGHT = 792;
export const MARGIN = 54;
export const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
export const BODY_SIZE = 11;
const LEADING = 1.4;

const LABEL_COLOUR = rgb(0, 0, 0);
const TEXT_COLOUR = rgb(0.1, 0.1, 0.1);
const DIVIDER_COLOUR = rgb(0.72, 0.72, 0.72);

/** Tabs become four spaces; control characters are dropped. */
export function cleanText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\t/g, '    ').replace(/[\u0000-\u001f\u007f]/g, '');
}

/**
 * Breaks |text| into lines no wider than |width|. Words are what single
 * spaces separate; a word wider than a line is cut at its widest prefix that
 * fits (at least one character), so nothing is ever lost off the right edge.
 * |measure| is asked for one character at a time and the widths are summed
 * as the text is walked once: a line of pasted base64 or a long link costs
 * its length, not its length squared.
 */
export function wrapText(text: string, width: number, measure: (s: string) => number): string[] {
  const lines: string[] = [];
  const space = measure(' ');
  let current = '';
  let currentWidth = 0;
  for (const word of text.split(' ')) {
    const chars = Array.from(word);
    const widths = chars.map(measure);
    let rest = 0;
    for (const w of widths) rest += w;
    let start = 0;
    while (chars.length - start > 1 && rest > width) {
      let end = start + 1;
      let taken = widths[start]!;
      while (end < chars.length - 1 && taken + widths[end]! <= width) taken += widths[end++]!;
      if (current !== '') lines.push(current);
      current = '';
      currentWidth = 0;
      lines.push(chars.slice(start, end).join(''));
      rest -= taken;
      start = end;
    }
    const piece = start === 0 ? word : chars.slice(start).join('');
    const joinedWidth = current === '' ? rest : currentWidth + space + rest;
    if (current === '' || joinedWidth <= width) {
      current = current === '' ? piece : `${current} ${piece}`;
      currentWidth = joinedWidth;
    } else {
      lines.push(current);
      current = piece;
      currentWidth = rest;
    }
  }
  lines.push(current);
  return lines;
}

/** The lines of body text one page holds. */
export const LINES_PER_PAGE = Math.floor((PAGE_HEIGHT - 2 * MARGIN) / (BODY_SIZE * LEADING));

// A number as content operators write it: at most three decimals, no
// exponent.
const num = (n: number) => String(Math.round(n * 1000) / 1000);
const colour = (c: RGB) => `${num(c.red)} ${num(c.green)} ${num(c.blue)}`;

export class EmlPdfWriter {
  private page!: PDFPage;
  private y = 0;
  private pages = 0;
  // The page's content operators as text, handed to the page as one stream
  // when it is full: a drawing call of the PDF library keeps objects for
  // every operator and operand of every line until the file is saved, a
  // heap that grew with the lines and slowed each further line.
  private content: string[] = [];
  private fontName = '';
  /** Characters drawn as "?" because the font cannot show them. */
  unshown = 0;

  /**
   * |tooManyPages| is thrown when the text would need a page beyond
   * |maxPages|, before that page is made.
   */
  constructor(
    private readonly doc: PDFDocument,
    private readonly font: PDFFont,
    private readonly hasGlyph: (codePoint: number) => boolean,
    private readonly maxPages = Infinity,
    private readonly tooManyPages: () => Error = () => new Error('too many pages'),
  ) {
    this.newPage();
  }

  private newPage(): void {
    if (this.pages >= this.maxPages) throw this.tooManyPages();
    this.finish();
    this.page = this.doc.addPage([PAGE_WIDTH, PAGE_HEIGHT]);
    this.pages += 1;
    // The font is named in the page's resources once: given with each
    // line, the library names it anew twice a line, and every naming
    // searches all the names the page already has.
    this.fontName = this.page.node.newFontDictionary(this.font.name, this.font.ref).asString();
    this.y = PAGE_HEIGHT - MARGIN;
  }

  /** Hands the last page its content; called once the text is all written. */
  finish(): void {
    if (this.content.length === 0) return;
    const stream = this.doc.context.flateStream(this.content.join('\n'));
    this.page.node.addContentStream(this.doc.context.register(stream));
    this.content = [];
  }

  private ensure(h: number): void {
    if (this.y - h < MARGIN) this.newPage();
  }

  // Widths of single characters, asked of the font once each.
  private readonly widths = new Map<string, number>();

  private measure(text: string, size: number): number {
    if (Array.from(text).length !== 1) return this.font.widthOfTextAtSize(text, size);
    const key = `${size}:${text}`;
    let width = this.widths.get(key);
    if (width === undefined) {
      width = this.font.widthOfTextAtSize(text, size);
      this.widths.set(key, width);
    }
    return width;
  }

  /** Pages written so far. */
  get pageCount(): number {
    return this.pages;
  }

  /** Cleans |text| and puts "?" for every character the font cannot draw. */
  private printable(text: string): string {
    let out = '';
    for (const ch of cleanText(text)) {
      if (this.hasGlyph(ch.codePointAt(0)!)) out += ch;
      else {
        out += '?';
        this.unshown += 1;
      }
    }
    return out;
  }

  private draw(text: string, x: number, size: number, color: RGB): void {
    if (text === '') return;
    const shown = this.font.encodeText(text).toString();
    this.content.push(`BT ${colour(color)} rg ${this.fontName} ${num(size)} Tf ${num(x)} ${num(this.y)} Td ${shown} Tj ET`);
  }

  line(text: string, size: number, x: number, color: RGB = TEXT_COLOUR): void {
    const advance = size * LEADING;
    this.ensure(advance);
    this.y -= advance;
    this.draw(text, x, size, color);
  }

  paragraph(text: string, size = BODY_SIZE): void {
    for (const line of wrapText(this.printable(text), TEXT_WIDTH, (s) => this.measure(s, size))) this.line(line, size, MARGIN);
  }

  labeled(label: string, value: string, size = BODY_SIZE): void {
    const indent = this.measure(`${label} `, size);
    const [first = '', ...more] = wrapText(this.printable(value), TEXT_WIDTH - indent, (s) => this.measure(s, size));
    const advance = size * LEADING;
    this.ensure(advance);
    this.y -= advance;
    this.draw(label, MARGIN, size, LABEL_COLOUR);
    this.draw(first, MARGIN + indent, size, TEXT_COLOUR);
    for (const line of more) this.line(line, size, MARGIN + indent);
  }

  divider(): void {
    const e = BODY_SIZE * LEADING;
    this.ensure(e);
    this.y -= 0.6 * e;
    this.content.push(`q ${colour(DIVIDER_COLOUR)} RG 0.5 w ${num(MARGIN)} ${num(this.y)} m ${num(PAGE_WIDTH - MARGIN)} ${num(this.y)} l S Q`);
    this.y -= 0.4 * e;
  }
}
