// The page text model in Chromium with the real pdf.js, under the program's
// policy, judged against pdftotext's word boxes on PDFs made at test time.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Rect } from '../../src/find/model';
import { readerWords, textFixture, type ReaderWord } from '../../src/find/testPdfs';
import { chromiumDocument } from '../producers';
import { startHarness, type Harness } from './harness';
import { programSurface } from './program';

const here = dirname(fileURLToPath(import.meta.url));
let out: string;
let harness: Harness;
let origin: string;
let closeServer: () => Promise<void>;
let page: Page;
let bytes: number[];
let words: ReaderWord[];

/** The page bundle, built into a folder of its own and served under the program's policy. */
async function serveModelPage(): Promise<void> {
  out = mkdtempSync(join(tmpdir(), 'veskar-find-model-'));
  await build({
    configFile: false,
    root: join(here, 'find-model'),
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, target: 'es2022', modulePreload: { polyfill: false }, assetsInlineLimit: 0 },
    worker: { format: 'es' },
  });
  const policy = programSurface().content_security_policy;
  const server = createServer((request, response) => {
    const relative = normalize(new URL(request.url ?? '/', 'http://x').pathname.replace(/^\/$/, '/index.html')).slice(1);
    const file = join(out, relative);
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript' }[extname(file)];
    if (!file.startsWith(out + sep)) return void response.writeHead(404).end();
    readFile(file).then(
      (body) => response.writeHead(200, { 'Content-Type': type ?? 'application/octet-stream', 'Content-Security-Policy': policy }).end(body),
      () => response.writeHead(404).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  closeServer = () => new Promise((resolve) => server.close(() => resolve()));
}

beforeAll(async () => {
  const fixture = await textFixture();
  bytes = [...fixture];
  words = readerWords(fixture);
  await serveModelPage();
  harness = await startHarness();
  const context = await harness.browser.newContext();
  page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => 'findModel' in window);
});

afterAll(async () => {
  await harness?.close();
  await closeServer?.();
  if (out !== undefined) rmSync(out, { recursive: true, force: true });
});

// A box may stop a quarter point short of a glyph set tight against its word
// (the engine takes every glyph a box touches, so it must not touch the
// neighbour); it still reaches well into the word's first and last glyphs.
const alongSlack = 0.5;

function covers(box: Rect, word: ReaderWord): boolean {
  return box.x <= word.xMin + alongSlack && box.x + box.width >= word.xMax - alongSlack && box.y <= word.yMin + 0.01 && box.y + box.height >= word.yMax - 0.01;
}

describe('the text model in Chromium', () => {
  it.each([
    ['proportional text in two fonts', 0],
    ['combining and zero-width characters', 3],
  ])('boxes every word over the reader’s box of it: %s', async (_name, pageIndex) => {
    const onPage = words.filter((w) => w.page === pageIndex);
    expect(onPage.length).toBeGreaterThan(4);
    const boxes = await page.evaluate(([b, p, w]) => window.findModel.wordBoxes(b, p, w), [bytes, pageIndex, onPage.map((w) => w.text)] as const);
    onPage.forEach((word, i) => {
      expect(
        boxes![i]!.some((box) => covers(box, word)),
        `${word.text}`,
      ).toBe(true);
    });
  });

  it('starts the box of "WWWW" where the reader’s glyphs put it, short of the i before it', async () => {
    const wide = words.find((w) => w.text === 'iiiiWWWW')!;
    const [boxes] = (await page.evaluate(([b]) => window.findModel.wordBoxes(b, 0, ['WWWW']), [bytes] as const))!;
    // Times i is 278, W 944 thousandths of an em.
    const wStart = wide.xMin + ((wide.xMax - wide.xMin) * 4 * 278) / (4 * 278 + 4 * 944);
    // Inside the first W, short of the i set tight before it.
    expect(boxes![0]!.x).toBeGreaterThan(wStart - 0.01);
    expect(boxes![0]!.x).toBeLessThan(wStart + alongSlack);
  });

  it('has no model for the turned page; search skips it and does not place tilted text', async () => {
    await expect(page.evaluate(([b]) => window.findModel.wordBoxes(b, 1, ['Alice']), [bytes] as const)).resolves.toBeNull();
    const result = await page.evaluate(([b]) => window.findModel.search(b, 'Alice', { caseSensitive: false, wholeWord: false, regex: false }), [
      bytes,
    ] as const);
    expect(result.skippedPages).toEqual([1]);
    expect(result.unplacedMatches).toBe(1);
    expect(result.matches.map((m) => m.page)).toEqual([0, 0, 2]);
  });
});

describe('search in Chromium over a page Chromium printed with soft hyphens', () => {
  // Chromium splits its runs where a soft hyphen stands inside a word, and
  // at a line end draws a hyphen there: every copy still reads whole.
  it('finds every copy of the name, each broken one with a box on each line', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'veskar-shy-'));
    try {
      const name = 'Kes\u00adtrel\u00adwood';
      const pdf = chromiumDocument(dir, [`We wrote to ${name} and ${name} about ${name}, and ${name} answered for ${name} and ${name}.`], 'shy', 12, 14, 100);
      const shy = [...readFileSync(pdf)];
      const result = await page.evaluate(([b]) => window.findModel.search(b, 'Kestrelwood', { caseSensitive: false, wholeWord: true, regex: false }), [
        shy,
      ] as const);
      expect(result.matches).toHaveLength(6);
      expect(result.matches.some((m) => m.rects.length === 2)).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
