// An e-mail message typeset into a plain PDF in memory: its headers, its
// text and the list of its attachments. Nothing is fetched and nothing of an
// attachment is extracted.
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument } from 'pdf-lib';
import { formatSize } from '../check/format';
import { editFonts } from '../edit/fonts';
import { htmlToText } from './htmlToText';
import type { EmailMessage } from './message';
import { EmlPdfWriter } from './writer';

export interface EmailPdf {
  bytes: Uint8Array;
  bodyWasHtml: boolean;
  attachmentCount: number;
  /** Characters drawn as "?" because the font has no glyph for them. */
  unshownCount: number;
}

function attachmentLine(a: EmailMessage['attachments'][number]): string {
  return `\u2022 ${a.filename} \u2014 ${a.mimeType}, ${formatSize(a.size)}${a.inline ? ' (inline)' : ''}`;
}

// About a thousand pages of text: beyond it the conversion would hold the
// window for many minutes, and no one reviews such a file page by page.
export const MAX_EMAIL_TEXT = 4_000_000;

export function tooLongText(length: number): string {
  return `This e-mail's text is too long to convert (${length.toLocaleString('en-US')} characters; the limit is ${MAX_EMAIL_TEXT.toLocaleString('en-US')}). Nothing was opened.`;
}

// The text is also bounded by what it takes to typeset: a page is made and
// kept for every few dozen lines, so a message of short lines (one letter
// and a line break each) would make tens of thousands of pages out of a
// text within the limit above. Its lines are counted before any page is
// made; lines wrapped to many more, or long header fields and attachment
// lists, meet the bound on pages while they are typeset.
export const MAX_EMAIL_PAGES = 2_000;
export const MAX_EMAIL_LINES = 80_000;

export function tooManyLines(lines: number): string {
  return `This e-mail's text has too many lines to convert (${lines.toLocaleString('en-US')} lines; the limit is ${MAX_EMAIL_LINES.toLocaleString('en-US')}). Nothing was opened.`;
}

export function tooManyPages(limit = MAX_EMAIL_PAGES): string {
  return `This e-mail is too long to convert (it would take more than ${limit.toLocaleString('en-US')} pages; the limit is ${limit.toLocaleString('en-US')}). Nothing was opened.`;
}

function lineCount(text: string): number {
  let lines = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) lines += 1;
  return lines;
}

/** What a conversion is doing, for the window to show while it runs. */
export type EmailProgress = { step: 'pages'; pages: number } | { step: 'attachments'; count: number } | { step: 'saving'; pages: number };

export function emailProgressText(progress: EmailProgress): string {
  switch (progress.step) {
    case 'pages':
      return `Converting the e-mail: ${progress.pages} page${progress.pages === 1 ? '' : 's'} written\u2026`;
    case 'attachments':
      return `Converting the e-mail: listing ${progress.count} attachment${progress.count === 1 ? '' : 's'}\u2026`;
    case 'saving':
      return `Converting the e-mail: saving ${progress.pages} page${progress.pages === 1 ? '' : 's'}\u2026`;
  }
}

// The subset's name is fixed (a subset tag is six capitals), so that the
// same message always gives the same bytes: the review session saved for
// a converted e-mail is found again by the SHA-256 of those bytes.
const FONT_NAME = 'VSKEML+LiberationSans';

// Lets the window paint what the conversion reports.
const breathe = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** |maxPages| is MAX_EMAIL_PAGES but for tests, which meet the bound without typesetting thousands of pages. */
export async function emailToPdf(
  message: EmailMessage,
  fontBytes?: Uint8Array,
  onProgress?: (progress: EmailProgress) => void,
  maxPages = MAX_EMAIL_PAGES,
): Promise<EmailPdf> {
  const bodyWasHtml = message.text === null && message.html !== null;
  const body = message.text ?? (message.html !== null ? htmlToText(message.html) : '');
  if (body.length > MAX_EMAIL_TEXT) throw new Error(tooLongText(body.length));
  const lines = lineCount(body);
  if (lines > MAX_EMAIL_LINES) throw new Error(tooManyLines(lines));
  const bytesOfFont = fontBytes ?? (await editFonts.freetext());
  // No creation or change time, no producer: nothing that differs between two conversions.
  const doc = await PDFDocument.create({ updateMetadata: false });
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(bytesOfFont, { subset: true, customName: FONT_NAME });
  const glyphs = fontkit.create(bytesOfFont);
  const w = new EmlPdfWriter(
    doc,
    font,
    (cp) => glyphs.hasGlyphForCodePoint(cp),
    maxPages,
    () => new Error(tooManyPages(maxPages)),
  );
  let reported = 0;
  const report = async () => {
    if (onProgress === undefined || w.pageCount === reported) return;
    reported = w.pageCount;
    onProgress({ step: 'pages', pages: reported });
    await breathe();
  };

  w.labeled('From:', message.from);
  w.labeled('To:', message.to.join(', '));
  if (message.cc.length > 0) w.labeled('Cc:', message.cc.join(', '));
  if (message.date !== '') w.labeled('Date:', message.date);
  w.labeled('Subject:', message.subject);
  w.divider();

  if (body.trim() !== '')
    for (const line of body.split('\n')) {
      w.paragraph(line);
      await report();
    }
  else w.paragraph('(no text body)');

  const count = message.attachments.length;
  if (count > 0) {
    onProgress?.({ step: 'attachments', count });
    w.divider();
    w.paragraph(`Attachments (${count}):`);
    for (const a of message.attachments) {
      w.paragraph(attachmentLine(a));
      await report();
    }
  }
  w.finish();
  onProgress?.({ step: 'saving', pages: w.pageCount });
  if (onProgress !== undefined) await breathe();
  return { bytes: await doc.save(), bodyWasHtml, attachmentCount: count, unshownCount: w.unshown };
}
