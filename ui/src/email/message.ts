// An e-mail message as the PDF typesetter needs it: addresses already
// formatted, bodies as text, attachments as a list (their bytes are never
// kept: nothing of an attachment is extracted).
import PostalMime, { type Address } from 'postal-mime';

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

export async function parseEmail(bytes: Uint8Array): Promise<EmailMessage> {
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
