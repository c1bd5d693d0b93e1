// An e-mail message as the PDF typesetter needs it: addresses already
// formatted, bodies as text, attachments as a list (their bytes are never
// kept: nothing of an attachment is extracted).
import PostalMime, { type Address } from 'postal-mime';
import { formatSize } from '../check/format';

export interface EmailAttachment {
  filename: string;
  mimeType: string;
  size: number;
  inline: boolean;
}

export interface EmailMessage {
  from: string;
  to: string[];
  cc: string[];
  replyTo: string[];
  subject: string;
  date: string;
  messageId: string;
  text: string | null;
  html: string | null;
  attachments: EmailAttachment[];
}

interface Mailbox {
  name?: string;
  address?: string;
}

export function formatAddress({ name, address }: Mailbox): string {
  const n = name ?? '';
  const a = address ?? '';
  if (n !== '' && a !== '') return `${n} <${a}>`;
  return a !== '' ? a : n;
}

/** Every mailbox of the list formatted, a group by its members, empty ones dropped. */
export function formatAddresses(list: readonly Address[] | undefined): string[] {
  const out: string[] = [];
  for (const entry of list ?? []) {
    const members = entry.group !== undefined ? entry.group : [entry];
    for (const member of members) {
      const text = formatAddress(member);
      if (text !== '') out.push(text);
    }
  }
  return out;
}

function contentSize(content: ArrayBuffer | Uint8Array | string): number {
  if (typeof content === 'string') return new TextEncoder().encode(content).length;
  return content.byteLength;
}

// A message is read whole into memory and its text typeset page by page;
// beyond this the conversion would hold the window for many minutes.
export const MAX_EMAIL_BYTES = 100 * 1024 * 1024;

export const NOT_AN_EMAIL = 'This file is not an e-mail message: it does not begin with header lines such as "From:" and "Subject:". Nothing was opened.';

export function tooLargeEmail(size: number): string {
  return `This e-mail is too large to convert (${formatSize(size)}; the limit is 100 MB). Nothing was opened.`;
}

const isFieldNameByte = (b: number) => b >= 0x21 && b <= 0x7e && b !== 0x3a;
const isBlank = (b: number | undefined) => b === 0x20 || b === 0x09;

/**
 * True when |bytes| begin with a header block: one header field or more
 * ("Name: value", a value continued on lines that begin with a space or
 * tab), ended by an empty line or the end of the file. A mailbox file's
 * "From " separator line and a byte-order mark may come first.
 */
export function hasHeaderBlock(bytes: Uint8Array): boolean {
  let at = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  const lineEnd = (from: number) => {
    const lf = bytes.indexOf(0x0a, from);
    return lf < 0 ? bytes.length : lf;
  };
  if (String.fromCharCode(...bytes.subarray(at, at + 5)) === 'From ') at = lineEnd(at) + 1;
  let fields = 0;
  while (at < bytes.length) {
    const end = lineEnd(at);
    const stop = end > at && bytes[end - 1] === 0x0d ? end - 1 : end;
    if (stop === at) return fields > 0;
    if (isBlank(bytes[at])) {
      if (fields === 0) return false;
    } else {
      let i = at;
      while (i < stop && isFieldNameByte(bytes[i]!)) i++;
      if (i === at) return false;
      while (i < stop && isBlank(bytes[i])) i++;
      if (bytes[i] !== 0x3a || i >= stop) return false;
      fields += 1;
    }
    at = end + 1;
  }
  return fields > 0;
}

/** The message in |bytes|; rejects with a sentence for a file too large or not an e-mail at all. */
export async function parseEmail(bytes: Uint8Array): Promise<EmailMessage> {
  if (bytes.length > MAX_EMAIL_BYTES) throw new Error(tooLargeEmail(bytes.length));
  if (!hasHeaderBlock(bytes)) throw new Error(NOT_AN_EMAIL);
  const mail = await PostalMime.parse(bytes, { attachmentEncoding: 'arraybuffer' });
  const header = (key: string) => mail.headers.find((h) => h.key === key)?.value ?? '';
  return {
    from: formatAddresses(mail.from === undefined ? [] : [mail.from])[0] ?? '',
    to: formatAddresses(mail.to),
    cc: formatAddresses(mail.cc),
    replyTo: formatAddresses(mail.replyTo),
    subject: mail.subject ?? '',
    date: header('date').trim(),
    messageId: mail.messageId ?? '',
    text: mail.text ?? null,
    html: mail.html ?? null,
    attachments: mail.attachments.map((a) => ({
      filename: a.filename ?? '(unnamed)',
      mimeType: a.mimeType,
      size: contentSize(a.content),
      inline: a.disposition === 'inline' || a.related === true,
    })),
  };
}
