// @vitest-environment node
// E-mail conversion over generated messages and hostile shapes: the same
// message always gives the same bytes; the linear wrapping and tag removal
// answer exactly what the plain rules (the regular expressions and the
// prefix search they replace) answer; files that are not messages, or are
// too large, are refused with a sentence.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { LIBERATION_SANS } from '../edit/testPdfs';
import { htmlToText, stripMarkup } from './htmlToText';
import { hasHeaderBlock, MAX_EMAIL_BYTES, NOT_AN_EMAIL, parseEmail, tooLargeEmail, type EmailMessage } from './message';
import { PDFDict, PDFDocument, PDFName } from 'pdf-lib';
import { emailToPdf, MAX_EMAIL_LINES, MAX_EMAIL_TEXT, tooLongText, tooManyLines, tooManyPages, type EmailProgress } from './toPdf';
import { LINES_PER_PAGE, wrapText } from './writer';
import { freshDocument } from '../tabs/document';
import { offerSessionRestore, saveReviewSession, SessionStore, type RestoreDeps } from '../review/session';

const fontBytes = new Uint8Array(readFileSync(LIBERATION_SANS));
const sha256 = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');

// A small seeded generator, so that a failing case can be made again.
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(list: readonly T[]) => list[int(list.length)]!;
  return { int, pick };
}

const PIECES = [
  'a',
  'Z',
  ' ',
  '  ',
  '\t',
  '<',
  '>',
  '/',
  '&',
  ';',
  '#',
  'x',
  '1',
  'é',
  '😀',
  '\n',
  '\r\n',
  'script',
  'SCRIPT',
  'style',
  'br',
  'p',
  'head',
  'title',
  'header',
  '=',
  '"',
  'amp',
  'nbsp',
  '\u0007',
];

function generated(seed: number, length: number): string {
  const r = random(seed);
  let text = '';
  for (let i = 0; i < length; i++) text += r.pick(PIECES);
  return text;
}

// The rules as first written: quadratic on hostile input, exact on any.
const stripByRules = (html: string) =>
  html
    .replace(/<(script|style|head|title)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(?:p|div|tr|li|h[1-6]|blockquote|ul|ol|table|section|article|header|footer)\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '');

function wrapByPrefixes(text: string, width: number, measure: (s: string) => number): string[] {
  const lines: string[] = [];
  let current = '';
  for (const word of text.split(' ')) {
    let rest = Array.from(word);
    while (rest.length > 1 && measure(rest.join('')) > width) {
      let lo = 1;
      while (lo < rest.length - 1 && measure(rest.slice(0, lo + 1).join('')) <= width) lo++;
      if (current !== '') lines.push(current);
      current = '';
      lines.push(rest.slice(0, lo).join(''));
      rest = rest.slice(lo);
    }
    const piece = rest.join('');
    const joined = current === '' ? piece : `${current} ${piece}`;
    if (current === '' || measure(joined) <= width) current = joined;
    else {
      lines.push(current);
      current = piece;
    }
  }
  lines.push(current);
  return lines;
}

const message = (fields: Partial<EmailMessage>): EmailMessage => ({
  from: 'Ann <ann@example.org>',
  to: ['bob@example.org'],
  cc: [],
  replyTo: [],
  subject: 'Plans',
  date: 'Tue, 3 Mar 2026 09:15:00 +0100',
  messageId: '<1@example.org>',
  text: 'Hello',
  html: null,
  attachments: [],
  ...fields,
});

describe('generated messages', () => {
  it('strips tags as the plain rules do, on 300 generated documents', () => {
    for (let seed = 1; seed <= 300; seed++) {
      const html = generated(seed, 1 + (seed % 80));
      expect(stripMarkup(html), JSON.stringify(html)).toBe(stripByRules(html));
    }
  });

  it('wraps as the prefix search does, on 300 generated texts', () => {
    // Widths in whole units, so that sums and measures agree exactly.
    const measure = (s: string) => Array.from(s).reduce((n, ch) => n + (ch === ' ' ? 1 : (ch.codePointAt(0)! % 5) + 1), 0);
    for (let seed = 1; seed <= 300; seed++) {
      const text = generated(seed, 1 + (seed % 60)).replace(/[\n\r\t]/g, ' ');
      const width = seed % 25;
      expect(wrapText(text, width, measure), JSON.stringify([text, width])).toEqual(wrapByPrefixes(text, width, measure));
    }
  });

  it('converts generated messages into the same bytes twice, whatever they hold', async () => {
    for (let seed = 1; seed <= 12; seed++) {
      const r = random(seed);
      const body = generated(seed * 7, 50 + r.int(400));
      const fields: Partial<EmailMessage> = r.int(2) === 0 ? { text: body } : { text: null, html: body };
      const m = message({
        ...fields,
        subject: generated(seed * 13, r.int(60)),
        attachments: r.int(2) === 0 ? [] : [{ filename: 'a.bin', mimeType: 'application/octet-stream', size: r.int(5_000_000), inline: false }],
      });
      const first = await emailToPdf(m, fontBytes);
      const second = await emailToPdf(m, fontBytes);
      expect(sha256(first.bytes), JSON.stringify(m)).toBe(sha256(second.bytes));
    }
  });

  it('converts one parsed message into the same bytes twice, with no time in them', async () => {
    const eml = new TextEncoder().encode(['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: Minutes', '', 'Hello Bob'].join('\r\n'));
    const first = await emailToPdf(await parseEmail(eml), fontBytes);
    const second = await emailToPdf(await parseEmail(eml), fontBytes);
    expect(sha256(second.bytes)).toBe(sha256(first.bytes));
    const raw = Buffer.from(first.bytes).toString('latin1');
    expect(raw).not.toMatch(/CreationDate|ModDate/);
  });
});

describe("a converted e-mail's review session", () => {
  it('is offered back when the same message is opened again, and nothing is called changed', async () => {
    const stored = new Map<string, string>();
    const told: string[] = [];
    const deps: RestoreDeps = {
      store: new SessionStore({
        read: async (key) => stored.get(key) ?? '',
        write: async (key, contents) => void (contents === '' ? stored.delete(key) : stored.set(key, contents)),
        list: async () => [...stored.values()],
      }),
      sha256: async (bytes) => sha256(bytes),
      now: () => new Date('2026-12-17T06:00:00Z'),
      log: () => {},
      ask: async () => 'restore',
      askDiscard: async (text) => {
        told.push(text);
        return false;
      },
      pageCount: async () => 1,
      ownAnnotations: async () => [],
    };
    const eml = new TextEncoder().encode(
      ['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: Minutes', '', 'Card 4111 1111 1111 1111'].join('\r\n'),
    );
    const path = '/m/Minutes.eml.pdf';
    const region = { page: 0, rect: { x: 54, y: 600, width: 200, height: 14 } };
    const first = await emailToPdf(await parseEmail(eml), fontBytes);
    await saveReviewSession({ ...freshDocument({ path, bytes: first.bytes }), regions: [region] }, deps);

    const reopened = await emailToPdf(await parseEmail(eml), fontBytes);
    const offer = await offerSessionRestore({ path, bytes: reopened.bytes }, deps);
    expect(offer.restored?.regions).toEqual([region]);
    expect(told).toEqual([]);
    expect(stored.size).toBe(1);
  });
});

describe('long and hostile messages', () => {
  it('converts a 200,000-character line, saying which page it has reached', async () => {
    const line = 'QUJD'.repeat(50_000);
    const progress: EmailProgress[] = [];
    const pdf = await emailToPdf(message({ text: `${line}\nend`, attachments: [{ filename: 'a', mimeType: 'x/y', size: 1, inline: false }] }), fontBytes, (p) =>
      progress.push(p),
    );
    expect(pdf.bytes.length).toBeGreaterThan(0);
    const pages = progress.filter((p) => p.step === 'pages').map((p) => (p as { pages: number }).pages);
    expect(pages.length).toBeGreaterThan(1);
    expect(pages).toEqual([...pages].sort((a, b) => a - b));
    expect(progress.map((p) => p.step)).toContain('attachments');
    expect(progress.at(-1)).toEqual({ step: 'saving', pages: pages.at(-1) });
  });

  it('removes a document of 20,000 unclosed script tags, keeping its text', () => {
    const html = '<script>x'.repeat(20_000);
    expect(htmlToText(html)).toBe('x'.repeat(20_000));
    expect(htmlToText(`${'<'.repeat(20_000)}b`)).toBe(`${'<'.repeat(20_000)}b`);
  });

  it.each([
    ['a message', true, 'From: a@example.org\r\nSubject: x\r\n\r\nbody'],
    ['continued header lines, no body', true, 'Subject: a\n long subject\nTo: b@example.org'],
    ['a mailbox separator and a byte-order mark first', true, '\ufeffFrom a@example.org Tue Mar  3 09:15:00 2026\nFrom: a@example.org\n\nbody'],
    ['a text file', false, 'Dear Bob,\nthe plans are attached.\n'],
    ['a text that starts like a header', false, 'Note: read this\nsecond line\n'],
    ['a continuation first', false, ' Subject: x\n\n'],
    ['an empty file', false, ''],
  ])('%s: a header block %s', (_, expected, text) => {
    expect(hasHeaderBlock(new TextEncoder().encode(text))).toBe(expected);
  });

  it('refuses random bytes, an oversized file and an overlong text with a sentence', async () => {
    const r = random(5000);
    const noise = Uint8Array.from({ length: 5000 }, () => r.int(256));
    await expect(parseEmail(noise)).rejects.toThrow(NOT_AN_EMAIL);
    await expect(parseEmail(new Uint8Array(MAX_EMAIL_BYTES + 1))).rejects.toThrow(tooLargeEmail(MAX_EMAIL_BYTES + 1));
    expect(tooLargeEmail(MAX_EMAIL_BYTES + 1)).toBe('This e-mail is too large to convert (100.0 MB; the limit is 100 MB). Nothing was opened.');
    await expect(emailToPdf(message({ text: 'a'.repeat(MAX_EMAIL_TEXT + 1) }), fontBytes)).rejects.toThrow(tooLongText(MAX_EMAIL_TEXT + 1));
  });

  // A text within the character limit whose lines are what grow the pages.
  const eml = (body: string) => new TextEncoder().encode(`From: a@example.org\r\nSubject: lines\r\n\r\n${body}`);

  it('refuses a 4 MB message of one-letter lines by its lines, before a page is made', async () => {
    const m = message({ text: 'a\n'.repeat(2_000_000) });
    expect(m.text!.length).toBeLessThanOrEqual(MAX_EMAIL_TEXT);
    const progress: EmailProgress[] = [];
    await expect(emailToPdf(m, fontBytes, (p) => progress.push(p))).rejects.toThrow(tooManyLines(m.text!.split('\n').length));
    expect(progress).toEqual([]);
    expect(tooManyLines(2_000_001)).toBe("This e-mail's text has too many lines to convert (2,000,001 lines; the limit is 80,000). Nothing was opened.");
  });

  it('refuses a parsed message of one line more than the limit; within the lines, the pages are the bound', async () => {
    const within = await parseEmail(eml('a\r\n'.repeat(MAX_EMAIL_LINES - 1)));
    await expect(emailToPdf({ ...within, text: `${within.text!}\nb` }, fontBytes, undefined, 1)).rejects.toThrow(tooManyLines(MAX_EMAIL_LINES + 1));
    await expect(emailToPdf(within, fontBytes, undefined, 3)).rejects.toThrow(tooManyPages(3));
  });

  it('refuses a text of few lines that wraps past the page limit, and long header fields and attachment lists alike', async () => {
    const wide = 'W'.repeat(LINES_PER_PAGE * 3 * 60);
    const cases: Partial<EmailMessage>[] = [
      { text: wide },
      { text: 'short', to: Array.from({ length: LINES_PER_PAGE * 3 }, (_, i) => `person${i}@example.org`.padEnd(80, 'x')) },
      { text: 'short', attachments: Array.from({ length: LINES_PER_PAGE * 3 }, (_, i) => ({ filename: `${i}.bin`, mimeType: 'x/y', size: 1, inline: false })) },
    ];
    for (const fields of cases) await expect(emailToPdf(message(fields), fontBytes, undefined, 2)).rejects.toThrow(tooManyPages(2));
    expect(tooManyPages()).toBe('This e-mail is too long to convert (it would take more than 2,000 pages; the limit is 2,000). Nothing was opened.');
  });

  it("names the font in each page's resources once, however many lines the page holds", async () => {
    const pdf = await emailToPdf(message({ text: 'a\n'.repeat(LINES_PER_PAGE * 3) }), fontBytes);
    const doc = await PDFDocument.load(pdf.bytes);
    expect(doc.getPageCount()).toBeGreaterThanOrEqual(3);
    for (const page of doc.getPages()) {
      const fonts = page.node.Resources()!.lookup(PDFName.of('Font'), PDFDict);
      expect(fonts.keys()).toHaveLength(1);
    }
  });
});
