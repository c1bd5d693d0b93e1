import { OPS } from 'pdfjs-dist';
import { describe, expect, it, vi } from 'vitest';
import { classifyPage, coarsestImagePixel, imageAreaRatio, isSuspiciousCodePoint, type ClassifiedPage } from './classify';
import { bboxToPdfRect, growToInk, normaliseRotation, pdfRectToPixelBox, tokenKind } from './geometry';
import { PDFDocument, PDFName, PDFNumber } from 'pdf-lib';
import { blankMargin, ocrDocument, writtenRotations, type OcrDeps, type OcrPdfPage } from './run';
import type { RecognisedPage } from './recogniser';

const VIEW = [0, 0, 612, 792];
const AREA = 612 * 792;
const image = (share: number) => ({
  fnArray: [OPS.save, OPS.transform, OPS.paintImageXObject, OPS.restore],
  argsArray: [null, [share * 612, 0, 0, 792, 0, 0], ['img'], null],
});
const page = (text: string, ops = { fnArray: [] as number[], argsArray: [] as unknown[] }): ClassifiedPage => ({
  view: VIEW,
  getTextContent: () => Promise.resolve({ items: [{ str: text }] }),
  getOperatorList: () => Promise.resolve(ops),
});

describe('page classification', () => {
  it.each([
    ['99 plain characters', page('a'.repeat(99)), true, 'image-only'],
    ['100 plain characters', page('a'.repeat(100)), false, 'born-digital'],
    ['20% U+FFFD among thousands', page('\ufffd'.repeat(800) + 'a'.repeat(3200)), true, 'suspect-encoding'],
    ['60% image with 150 characters', page('a'.repeat(150), image(0.6)), true, 'hybrid'],
    ['60% image with 50 characters', page('a'.repeat(50), image(0.6)), true, 'image-only'],
    ['a repeated image', page('a'.repeat(500), { fnArray: [OPS.paintImageXObjectRepeat], argsArray: [[]] }), true, 'hybrid'],
  ])('%s', async (_, p, ocr, reason) => {
    expect(await classifyPage(p)).toMatchObject({ ocr, reason });
  });

  it('treats a page whose text or drawing cannot be read as a scan', async () => {
    const broken = { ...page(''), getTextContent: () => Promise.reject(new Error('x')) };
    expect(await classifyPage(broken)).toEqual({ ocr: true, reason: 'classify-failed', textChars: 0, suspiciousTextRatio: 0, imageAreaRatio: 0 });
    const noOps = { ...page('abc'), getOperatorList: () => Promise.reject(new Error('x')) };
    expect(await classifyPage(noOps)).toMatchObject({ ocr: true, reason: 'classify-failed', textChars: 3 });
  });

  it('measures image area through saved, restored and form matrices', () => {
    const ops = {
      fnArray: [OPS.paintFormXObjectBegin, OPS.paintImageXObject, OPS.paintFormXObjectEnd, OPS.paintImageXObject],
      argsArray: [[[306, 0, 0, 792, 0, 0], null], ['a'], null, ['b']],
    };
    expect(imageAreaRatio(ops, AREA)).toBeCloseTo(0.5 + 1 / AREA);
    expect(imageAreaRatio(image(2), AREA)).toBe(1);
    expect(imageAreaRatio(image(1), 0)).toBe(0);
  });

  // A Letter page scanned at |dpi| is 8.5 x 11 inches of pixels.
  const scanAt = (dpi: number, matrix = [612, 0, 0, 792, 0, 0], size = [8.5 * dpi, 11 * dpi]) => ({
    fnArray: [OPS.save, OPS.transform, OPS.paintImageXObject, OPS.restore],
    argsArray: [null, matrix, ['img', ...size], null],
  });
  it.each([
    ['a 100 dpi scan', scanAt(100), 0.72, 6],
    ['a 200 dpi scan', scanAt(200), 0.36, 4],
    ['a 300 dpi scan', scanAt(300), 0.24, 3],
    ['a 100 dpi scan painted turned', scanAt(100, [0, 792, -612, 0, 612, 0], [1100, 850]), 0.72, 6],
    [
      'the coarser of a mask and a scan',
      {
        fnArray: [OPS.paintImageMaskXObject, ...scanAt(300).fnArray],
        argsArray: [[{ width: 2, height: 2 }], ...scanAt(300).argsArray],
      },
      0.5,
      4,
    ],
    ['no image', { fnArray: [] as number[], argsArray: [] as unknown[] }, 0, 1],
    ['an image of unknown size', image(1), 0, 1],
  ])('%s: the engine blackens whole pixels, so the white-out reaches beyond them', async (_, ops, pixel, margin) => {
    expect(coarsestImagePixel(ops)).toBeCloseTo(pixel, 6);
    await expect(blankMargin({ getOperatorList: () => Promise.resolve(ops) }, 1)).resolves.toBe(margin);
  });

  it('whites out the soft edge alone around a page whose images cannot be listed', async () => {
    await expect(blankMargin({ getOperatorList: () => Promise.reject(new Error('x')) }, 1)).resolves.toBe(1);
  });

  it.each([
    [0xfffd, true],
    [0xd800, true],
    [0xfdd0, true],
    [0x1fffe, true],
    [0xe000, true],
    [0xf0000, true],
    [0x10fffd, true],
    [0x41, false],
    [0xfffc, false],
  ])('code point %s suspicious: %s', (cp, expected) => expect(isSuspiciousCodePoint(cp)).toBe(expected));
});

describe('recognised words', () => {
  it.each([
    ['a', 90, 'filler'],
    ['ab', 90, 'word'],
    ['ab', 59, 'dropped'],
    ['--', 99, 'dropped'],
    ['é1', 60, 'word'],
  ] as const)('%s at %s is a %s', (text, confidence, kind) => expect(tokenKind(text, confidence, 60)).toBe(kind));

  it('maps pixel boxes into the page by its rotation', () => {
    const box = { x0: 30, y0: 60, x1: 90, y1: 90 };
    expect(bboxToPdfRect(box, 3, [0, 0, 612, 792], 0, 1)).toEqual({ x: 9, y: 761, width: 22, height: 12 });
    expect(bboxToPdfRect(box, 3, [0, 0, 612, 792], 90, 0)).toEqual({ x: 20, y: 10, width: 10, height: 20 });
    expect(bboxToPdfRect(box, 3, [0, 0, 612, 792], 180, 0)).toEqual({ x: 582, y: 20, width: 20, height: 10 });
    expect(bboxToPdfRect(box, 3, [0, 0, 612, 792], 270, 0)).toEqual({ x: 582, y: 762, width: 10, height: 20 });
    expect(bboxToPdfRect(box, 3, [0, 0, 612, 792], 0, 0, 2)).toEqual({ x: 5, y: 777, width: 10, height: 5 });
  });

  it.each([
    [0, 1],
    [90, 1],
    [180, 1],
    [270, 1],
    [90, 2],
  ] as const)('finds a page area in the rendering at %i degrees (user unit %i), back where it came from', (rotation, unit) => {
    const view = [10, 20, 622, 812] as const;
    const rect = { x: 40, y: 600, width: 200, height: 30 };
    const box = pdfRectToPixelBox(rect, 3, view, rotation, unit);
    expect(box.x1 - box.x0).toBeCloseTo(3 * unit * (rotation % 180 === 0 ? 200 : 30));
    const back = bboxToPdfRect(box, 3, view, rotation, 0, unit);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(back[key]).toBeCloseTo(rect[key]);
  });

  // Pictures of a few pixel rows ('#' ink); the box spans rows 1-2 and the
  // columns given; the answer is the columns it grows to.
  it.each([
    ['cut into its first and last letters', ['..........', '.##.###.##', '.##.###.##', '..........'], [5, 6], [4, 7]],
    ['within its ink already', ['..........', '...###....', '...###....', '..........'], [2.5, 6.5], [2.5, 6.5]],
    ['beside ink only above or below it', ['###....###', '..........', '..........', '###....###'], [3, 7], [3, 7]],
    ['on ink to the page edges', ['..........', '##########', '..........', '..........'], [4, 6], [2, 8]],
    ['on a rule along the line, at most its height', ['..........', '..........', '##########', '..........'], [4, 6], [2, 8]],
    ['at the page edges', ['..........', '####..####', '..........', '..........'], [2, 8], [0, 10]],
  ] as const)('a word box %s', (_, rows, [x0, x1], [g0, g1]) => {
    const ink = (x: number, y: number) => rows[y]![x] === '#';
    expect(growToInk({ x0, y0: 1, x1, y1: 3 }, 10, ink)).toEqual({ x0: g0, y0: 1, x1: g1, y1: 3 });
  });

  it.each([
    [undefined, 0],
    [-90, 270],
    [450, 90],
    [45, null],
    ['90', null],
    [Number.NaN, null],
  ])('rotation %s reads as %s', (value, expected) => expect(normaliseRotation(value)).toBe(expected));
});

describe('ocrDocument', () => {
  const scan = (rotate: unknown, text = ''): OcrPdfPage => ({
    ...page(text, image(1)),
    rotate,
    getViewport: () => ({ width: 1836, height: 2376 }),
    render: () => ({ promise: Promise.resolve() }),
  });
  const recognised: RecognisedPage = {
    blocks: [
      {
        paragraphs: [
          {
            lines: [
              {
                words: [
                  { text: ' Jane ', confidence: 91, bbox: { x0: 30, y0: 60, x1: 90, y1: 90 } },
                  { text: 'Q', confidence: 90, bbox: { x0: 100, y0: 60, x1: 110, y1: 90 } },
                  { text: 'Doe', confidence: 40, bbox: { x0: 120, y0: 60, x1: 180, y1: 90 } },
                ],
              },
            ],
          },
        ],
      },
    ],
  };
  const deps = (pages: OcrPdfPage[], log: string[], canvas: (p: OcrPdfPage) => boolean = () => true): OcrDeps => ({
    open: () =>
      Promise.resolve({
        numPages: pages.length,
        getPage: (n: number) => Promise.resolve(pages[n - 1]),
        destroy: () => {
          log.push('destroy');
          return Promise.resolve();
        },
      }),
    startRecogniser: () => {
      log.push('start');
      return Promise.resolve({
        recognise: () => Promise.resolve(recognised),
        terminate: () => {
          log.push('terminate');
          return Promise.resolve();
        },
      });
    },
    render: (p) => Promise.resolve(canvas(p) ? ({} as HTMLCanvasElement) : null),
    rotations: () => Promise.resolve(null),
  });

  it('lists every page it did not read, with why, and keeps one worker for the run', async () => {
    const log: string[] = [];
    const pages = [scan(0, 'x'.repeat(300)), scan(0), scan(45), scan(-90), scan(0)];
    pages[0] = { ...pages[0]!, getOperatorList: () => Promise.resolve({ fnArray: [], argsArray: [] }) };
    const unrenderable = pages[4]!;
    const run = await ocrDocument(
      new Uint8Array(),
      {},
      deps(pages, log, (p) => p !== unrenderable),
    );
    expect(run).toMatchObject({ ocredPages: [1, 3], bornDigitalPages: [0], rotatedPages: [2], renderFailedPages: [4], notRequestedPages: [] });
    expect(run.words.map((w) => [w.id, w.text])).toEqual([
      ['1:0:30:60', 'Jane'],
      ['3:0:30:60', 'Jane'],
    ]);
    expect(run.fillers.map((w) => w.text)).toEqual(['Q', 'Q']);
    // Read below the minimum: kept apart, for the line as read.
    expect(run.unsure.map((w) => [w.id, w.text])).toEqual([
      ['1:2:120:60', 'Doe'],
      ['3:2:120:60', 'Doe'],
    ]);
    expect(run.words[0]!.rect).toEqual({ x: 9, y: 761, width: 22, height: 12 });
    expect(run.pageGeometry.get(3)).toEqual({ rotation: 270, box: [0, 0, 612, 792] });
    expect(log).toEqual(['start', 'terminate', 'destroy']);
  });

  it('reads only the pages asked for, without classifying, at the minimum given', async () => {
    const log: string[] = [];
    const digital = { ...scan(0, 'x'.repeat(300)), getOperatorList: () => Promise.resolve({ fnArray: [], argsArray: [] }) };
    const run = await ocrDocument(new Uint8Array(), { examinePages: new Set([1]), minConfidence: 0 }, deps([scan(0), digital], log));
    expect(run).toMatchObject({ ocredPages: [1], notRequestedPages: [0], bornDigitalPages: [] });
    expect(run.words.map((w) => w.text)).toEqual(['Jane', 'Doe']);
    expect(run.unsure).toEqual([]);
  });

  it('takes the rotation as written over the one the renderer reads', async () => {
    const log: string[] = [];
    const written = deps([scan(0), scan(0), scan(0)], log);
    written.rotations = () => Promise.resolve([45, Number.NaN, -90]);
    const run = await ocrDocument(new Uint8Array(), {}, written);
    expect(run).toMatchObject({ rotatedPages: [0, 1], ocredPages: [2] });
    expect(run.pageGeometry.get(2)?.rotation).toBe(270);
  });

  it('leaves the given areas of a page out of its reading, and does not read a page it cannot leave them out of', async () => {
    const log: string[] = [];
    const painted: string[] = [];
    const drawable = {
      getContext: () => ({
        save: () => {},
        restore: () => {},
        setTransform: () => {},
        fillRect: (...box: number[]) => painted.push(box.join(',')),
      }),
    } as unknown as HTMLCanvasElement;
    const pages = [scan(0), scan(0), scan(0)];
    const reading = deps(pages, log, () => true);
    reading.render = (p) => Promise.resolve(p === pages[2] ? ({} as HTMLCanvasElement) : drawable);
    const recognise = vi.fn(() => Promise.resolve(recognised));
    reading.startRecogniser = () => Promise.resolve({ recognise: () => (painted.push('read'), recognise()), terminate: () => Promise.resolve() });
    const area = (page: number) => ({ page, x: 10, y: 700, width: 20, height: 12 });
    const run = await ocrDocument(new Uint8Array(), { examinePages: new Set([0, 1, 2]), blankAreas: [area(1), area(2)] }, reading);
    // Page 2's area, (30, 240)-(90, 276) at scale 3, a pixel wider each way, before its reading.
    expect(painted).toEqual(['read', '29,239,62,38', 'read']);
    expect(run).toMatchObject({ ocredPages: [0, 1], renderFailedPages: [2] });
  });

  it("leaves out words lying on the page's own text when asked, and keeps every word when that text cannot be read", async () => {
    const log: string[] = [];
    // Born-digital text over "Jane" (x 9..31, y 761..773): baseline at 763, 25 wide.
    const mixed: OcrPdfPage = {
      ...scan(0),
      getTextContent: () => Promise.resolve({ items: [{ str: 'Jane', transform: [12, 0, 0, 12, 5, 763], width: 25, height: 12 }, { str: '' }] }),
    };
    const read = (page: OcrPdfPage, skipOwnText: boolean) =>
      ocrDocument(new Uint8Array(), { examinePages: new Set([0]), minConfidence: 0, skipOwnText }, deps([page], log));
    expect((await read(mixed, true)).words.map((w) => w.text)).toEqual(['Doe']);
    expect((await read(mixed, true)).fillers.map((w) => w.text)).toEqual(['Q']);
    expect((await read(mixed, false)).words.map((w) => w.text)).toEqual(['Jane', 'Doe']);
    const unreadable = { ...mixed, getTextContent: () => Promise.reject(new Error('x')) };
    expect((await read(unreadable, true)).words.map((w) => w.text)).toEqual(['Jane', 'Doe']);
  });

  it('ends the worker and the document when recognition fails', async () => {
    const log: string[] = [];
    const failing = deps([scan(0)], log);
    failing.startRecogniser = () =>
      Promise.resolve({ recognise: () => Promise.reject(new Error('no core')), terminate: () => (log.push('terminate'), Promise.resolve()) });
    await expect(ocrDocument(new Uint8Array(), {}, failing)).rejects.toThrow('no core');
    expect(log).toEqual(['terminate', 'destroy']);
  });
});

describe('rotations as written', () => {
  it("reads each page's /Rotate, inherited or its own, and a non-number as NaN", async () => {
    const doc = await PDFDocument.create();
    for (let i = 0; i < 4; i++) doc.addPage([100, 100]);
    const [plain, turned, slanted, named] = doc.getPages();
    turned!.node.set(PDFName.of('Rotate'), PDFNumber.of(-90));
    slanted!.node.set(PDFName.of('Rotate'), PDFNumber.of(45));
    named!.node.set(PDFName.of('Rotate'), PDFName.of('Ninety'));
    expect(plain).toBeDefined();
    expect(await writtenRotations(await doc.save())).toEqual([0, -90, 45, Number.NaN]);
    expect(await writtenRotations(new Uint8Array([1, 2, 3]))).toBeNull();
  });
});
