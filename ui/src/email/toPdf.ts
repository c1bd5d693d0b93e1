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

export async function emailToPdf(message: EmailMessage, fontBytes?: Uint8Array): Promise<EmailPdf> {
  const bytesOfFont = fontBytes ?? (await editFonts.freetext());
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(bytesOfFont, { subset: true });
  const glyphs = fontkit.create(bytesOfFont);
  const w = new EmlPdfWriter(doc, font, (cp) => glyphs.hasGlyphForCodePoint(cp));

  w.labeled('From:', message.from);
  w.labeled('To:', message.to.join(', '));
  if (message.cc.length > 0) w.labeled('Cc:', message.cc.join(', '));
  if (message.date !== '') w.labeled('Date:', message.date);
  w.labeled('Subject:', message.subject);
  w.divider();

  const bodyWasHtml = message.text === null && message.html !== null;
  const body = message.text ?? (message.html !== null ? htmlToText(message.html) : '');
  if (body.trim() !== '') for (const line of body.split('\n')) w.paragraph(line);
  else w.paragraph('(no text body)');

  const count = message.attachments.length;
  if (count > 0) {
    w.divider();
    w.paragraph(`Attachments (${count}):`);
    for (const a of message.attachments) w.paragraph(attachmentLine(a));
  }
  return { bytes: await doc.save(), bodyWasHtml, attachmentCount: count, unshownCount: w.unshown };
}
