// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { afterAll, describe, expect, it } from 'vitest';
import { LIBERATION_SANS } from '../edit/testPdfs';
import { htmlToText } from './htmlToText';
import { parseEmail } from './message';
import { emailToPdf } from './toPdf';
import { cleanText, TEXT_WIDTH, wrapText } from './writer';

const fontBytes = new Uint8Array(readFileSync(LIBERATION_SANS));
const dir = mkdtempSync(join(tmpdir(), 'veskar-eml-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** What an independent reader finds in the PDF, after qpdf found its structure sound. */
function judge(bytes: Uint8Array, name: string, ...flags: string[]): string {
  const file = join(dir, name);
  writeFileSync(file, bytes);
  execFileSync('qpdf', ['--check', file]);
  return execFileSync('pdftotext', [...flags, file, '-'], { encoding: 'utf8' });
}

function eml(headers: string[], body = ''): Uint8Array {
  return new TextEncoder().encode([...headers, 'MIME-Version: 1.0', '', body].join('\r\n'));
}

function multipart(headers: string[], parts: string[][]): Uint8Array {
  const lines = [...headers, 'Content-Type: multipart/mixed; boundary="b1"'];
  const body = parts.map((p) => ['--b1', ...p].join('\r\n')).join('\r\n') + '\r\n--b1--\r\n';
  return eml(lines, body);
}

const attachment = (name: string | null, size: number, disposition = 'attachment') => [
  `Content-Type: application/octet-stream${name === null ? '' : `; name="${name}"`}`,
  `Content-Disposition: ${disposition}${name === null ? '' : `; filename="${name}"`}`,
  'Content-Transfer-Encoding: base64',
  '',
  Buffer.alloc(size, 7).toString('base64'),
];

async function pdfOf(bytes: Uint8Array) {
  return emailToPdf(await parseEmail(bytes), fontBytes);
}

describe('htmlToText', () => {
  it.each([
    ['references: upper case falls back, unknown names stay', '&AMP; &Eacute; &foo; &#233;&#xE9; &nbsp;x', '& É &foo; éé x'],
    ['scripts, styles, head and title go whole', '<head><title>T</title></head><SCRIPT>bad()</script><style>p{}</style>Hi', 'Hi'],
    ['line breaks and block ends (an opening tag breaks nothing)', 'a<br>b<BR/>c<p>d</p>e</li>f', 'a\nb\ncd\ne\nf'],
    ['other tags vanish, spaces collapse, lines trimmed', '<b>bold</b>  \t<a href="x">link</a>\r\n  end  ', 'bold link\nend'],
    ['three or more line feeds become two', 'a<br><br><br><br>b', 'a\n\nb'],
  ])('%s', (_name, html, text) => {
    expect(htmlToText(html)).toBe(text);
  });
});

describe('wrapping and cleaning', () => {
  const chars = (s: string) => Array.from(s).length;
  it.each([
    ['words fill a line', 'aa bb cc dd', 5, ['aa bb', 'cc dd']],
    ['a long word is cut at the widest prefix that fits', 'abcdefghij xy', 4, ['abcd', 'efgh', 'ij', 'xy']],
    ['a long word after text ends that line first', 'ab cdefgh', 4, ['ab', 'cdef', 'gh']],
    ['empty text gives one empty line', '', 4, ['']],
    ['a character wider than the line stands alone', 'x', 0, ['x']],
    ['surrogate pairs are never split', '😀😀😀', 2, ['😀😀', '😀']],
  ])('%s', (_name, text, width, lines) => {
    expect(wrapText(text, width, chars)).toEqual(lines);
  });

  it('drops control characters and turns a tab into four spaces', () => {
    expect(cleanText('a\tb\u0000c\u001bd\u007fe\r\nf')).toBe('a    bcdef');
  });
});

describe('parseEmail', () => {
  it('formats addresses, keeps the date header as written and lists attachments without their bytes', async () => {
    const message = await parseEmail(
      multipart(
        [
          'From: Ann Smith <ann@example.org>',
          'To: bob@example.org, "Carl" <carl@example.org>, Team: dee@example.org, Eve <eve@example.org>;',
          'Date: Tue, 3 Mar 2026 09:15:00 +0100',
          'Subject: Minutes',
        ],
        [['Content-Type: text/plain', '', 'Hello'], attachment(null, 10), attachment('logo.png', 1536, 'inline')],
      ),
    );
    expect(message).toMatchObject({
      from: 'Ann Smith <ann@example.org>',
      to: ['bob@example.org', 'Carl <carl@example.org>', 'dee@example.org', 'Eve <eve@example.org>'],
      cc: [],
      subject: 'Minutes',
      date: 'Tue, 3 Mar 2026 09:15:00 +0100',
      html: null,
      attachments: [
        { filename: '(unnamed)', mimeType: 'application/octet-stream', size: 10, inline: false },
        { filename: 'logo.png', mimeType: 'application/octet-stream', size: 1536, inline: true },
      ],
    });
    expect(message.text?.trim()).toBe('Hello');
  });

  it('answers empty fields for a message without headers', async () => {
    const message = await parseEmail(eml([]));
    expect(message).toMatchObject({ from: '', to: [], subject: '', date: '', messageId: '', attachments: [] });
  });
});

describe('emailToPdf', () => {
  const head = ['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: Plans'];

  it('a message without a body shows the headers, a divider and "(no text body)"', async () => {
    const pdf = await pdfOf(eml(head));
    const text = judge(pdf.bytes, 'empty.pdf');
    expect(text).toContain('From: Ann <ann@example.org>');
    expect(text).toContain('To: bob@example.org');
    expect(text).toContain('Subject: Plans');
    expect(text).toContain('(no text body)');
    expect(text).not.toContain('Cc:');
    expect(text).not.toContain('Date:');
    expect(pdf).toMatchObject({ bodyWasHtml: false, attachmentCount: 0, unshownCount: 0 });
  });

  it.each([
    ['text and HTML bodies: the text one is used', ['Content-Type: text/plain', '', 'plain words'], 'plain words', false],
    ['HTML only: its text is used and reported', ['Content-Type: text/html', '', '<p>Dear&nbsp;Bob</p><img src="http://x.test/a.png">'], 'Dear Bob', true],
  ])('%s', async (_name, firstPart, shown, wasHtml) => {
    const parts = [firstPart];
    if (!wasHtml) parts.push(['Content-Type: text/html', '', '<p>html words</p>']);
    const pdf = await pdfOf(
      eml([...head, 'Content-Type: multipart/alternative; boundary="b1"'], parts.map((p) => ['--b1', ...p].join('\r\n')).join('\r\n') + '\r\n--b1--\r\n'),
    );
    const text = judge(pdf.bytes, 'bodies.pdf');
    expect(text).toContain(shown);
    expect(text).not.toContain('html words');
    expect(text).not.toContain('x.test');
    expect(pdf.bodyWasHtml).toBe(wasHtml);
  });

  it('lists attachments with their sizes and marks inline ones', async () => {
    const pdf = await pdfOf(
      multipart(head, [['Content-Type: text/plain', '', 'see attached'], attachment('a.bin', 1536), attachment('b.bin', 1572864, 'inline')]),
    );
    const lines = judge(pdf.bytes, 'attachments.pdf').split('\n');
    expect(lines).toContain('Attachments (2):');
    expect(lines).toContain('• a.bin — application/octet-stream, 2 KB');
    expect(lines).toContain('• b.bin — application/octet-stream, 1.5 MB (inline)');
    expect(pdf.attachmentCount).toBe(2);
  });

  it('breaks a 3,000-character word at the widest prefixes that fit, across pages', async () => {
    const word = Array.from({ length: 3000 }, (_, i) => 'abcdefghij'[i % 10]).join('');
    const pdf = await pdfOf(eml(head, word));
    const lines = judge(pdf.bytes, 'word.pdf')
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => /^[a-j]+$/.test(l));
    expect(lines.join('')).toBe(word);
    const glyphs = fontkit.create(fontBytes);
    const width = (s: string) => (glyphs.layout(s).advanceWidth / glyphs.unitsPerEm) * 11;
    for (const line of lines.slice(0, -1)) {
      expect(width(line)).toBeLessThanOrEqual(TEXT_WIDTH);
      expect(width(word.slice(0, line.length + 1))).toBeGreaterThan(TEXT_WIDTH);
    }
  });

  it("indents a long header value's continuation lines under the value, not the label", async () => {
    const subject = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
    const pdf = await pdfOf(eml(['From: a@example.org', `Subject: ${subject}`]));
    const html = judge(pdf.bytes, 'header.pdf', '-bbox');
    const xOf = (w: string) => Number(new RegExp(`xMin="([0-9.]+)"[^>]*>${w}<`).exec(html)?.[1]);
    const firstValueX = xOf('word0');
    const continued = Array.from({ length: 40 }, (_, i) => `word${i}`).filter((w) => Math.abs(xOf(w) - firstValueX) < 0.5);
    expect(xOf('Subject:')).toBeCloseTo(54, 0);
    expect(firstValueX).toBeGreaterThan(80);
    expect(continued.length).toBeGreaterThan(1);
  });

  it('keeps control characters off the page; characters the font lacks become "?" and are counted', async () => {
    const pdf = await pdfOf(eml(['From: a@example.org', 'Subject: =?UTF-8?B?' + Buffer.from('会議 notes').toString('base64') + '?='], 'one\u0007two'));
    const text = judge(pdf.bytes, 'glyphs.pdf');
    expect(text).toContain('Subject: ?? notes');
    expect(text).toContain('onetwo');
    expect(pdf.unshownCount).toBe(2);
  });
});
