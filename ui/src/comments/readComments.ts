// Other applications' annotations as read-only comments: listed in reading
// order, their texts cleaned, and the program's own annotations left out.
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNumber, PDFString, type PDFObject } from 'pdf-lib';
import { annotsOf, replaced } from '../edit/annotationPdf';
import { cleanAuthor, cleanText } from '../dialogs/untrusted';
import { parsePdfDate } from './clean';

export interface Comment {
  /** "{page}:{index}", the index in the page's /Annots. */
  key: string;
  /** 0-based. */
  page: number;
  kind: string;
  author: string;
  modified: Date | null;
  text: string;
  /** [x0, y0, x1, y1] with x0 ≤ x1 and y0 ≤ y1, or null when /Rect is not four finite numbers. */
  rect: [number, number, number, number] | null;
}

const KINDS: Record<string, string> = {
  Text: 'Note',
  FreeText: 'Comment',
  Highlight: 'Highlight',
  Underline: 'Underline',
  StrikeOut: 'Strikeout',
  Squiggly: 'Squiggly',
  Stamp: 'Stamp',
  Ink: 'Ink',
  Line: 'Shape',
  Square: 'Shape',
  Circle: 'Shape',
  Polygon: 'Shape',
  PolyLine: 'Shape',
  Caret: 'Caret',
  FileAttachment: 'Attachment',
  Sound: 'Sound',
  Redact: 'Redaction mark (not applied)',
};

const NOT_COMMENTS = new Set(['Link', 'Widget', 'Popup', 'PrinterMark', 'TrapNet']);

function textOf(obj: PDFObject | undefined): string {
  return obj instanceof PDFString || obj instanceof PDFHexString ? obj.decodeText() : '';
}

function rectOf(obj: PDFObject | undefined): Comment['rect'] {
  if (!(obj instanceof PDFArray) || obj.size() !== 4) return null;
  const n = obj.asArray().map((v) => (v instanceof PDFNumber ? v.asNumber() : NaN));
  if (!n.every(Number.isFinite)) return null;
  const [a, b, c, d] = n as [number, number, number, number];
  return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

/** Page, then top edge downwards (comments without a place last), then order on the page. */
export function commentOrder(a: Comment, b: Comment): number {
  if (a.page !== b.page) return a.page - b.page;
  if ((a.rect === null) !== (b.rect === null)) return a.rect === null ? 1 : -1;
  if (a.rect !== null && b.rect !== null && a.rect[3] !== b.rect[3]) return b.rect[3] - a.rect[3];
  return Number(a.key.split(':')[1]) - Number(b.key.split(':')[1]);
}

export async function readComments(bytes: Uint8Array): Promise<Comment[]> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  const ctx = doc.context;
  const comments: Comment[] = [];
  doc.getPages().forEach((page, pageIndex) => {
    const annots = annotsOf(page);
    if (annots === undefined) return;
    for (let i = 0; i < annots.size(); i++) {
      const entry = annots.get(i);
      const dict = ctx.lookup(entry);
      if (!(dict instanceof PDFDict)) continue;
      const subtype = dict.lookup(PDFName.of('Subtype'));
      const name = subtype instanceof PDFName ? subtype.decodeText() : '';
      if (NOT_COMMENTS.has(name) || replaced(ctx, entry, pageIndex)) continue;
      comments.push({
        key: `${pageIndex}:${i}`,
        page: pageIndex,
        kind: KINDS[name] ?? 'Other',
        author: cleanAuthor(textOf(dict.lookup(PDFName.of('T')))),
        modified: parsePdfDate(textOf(dict.lookup(PDFName.of('M')))) ?? parsePdfDate(textOf(dict.lookup(PDFName.of('CreationDate')))),
        text: cleanText(textOf(dict.lookup(PDFName.of('Contents')))),
        rect: rectOf(dict.lookup(PDFName.of('Rect'))),
      });
    }
  });
  return comments.sort(commentOrder);
}
