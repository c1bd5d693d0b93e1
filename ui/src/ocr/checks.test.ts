import { describe, expect, it, vi } from 'vitest';
import type { OcrWord, PageRotation, Rect } from '../find/model';
import {
  buildOcrLayer,
  buildSearchableCandidate,
  confirmOcrLayer,
  confirmSearchableLayer,
  judgeOcrLayer,
  reocrScannedTargets,
  type OcrLayerInput,
  type SearchableDeps,
} from './checks';
import { foldConfusions, ocrSurvivors, ocrTextMatches } from './match';
import { searchableLines, searchableNote } from './note';
import { emptyRun, type OcrOptions, type OcrRun } from './run';

describe('ocrTextMatches', () => {
  it.each([
    ['5mith', 'Smith', 40, true],
    ['Smlth', 'Smith', 100, true],
    ['th', 'Smith', 60, true],
    ['th', 'Smith', 40, false],
    ['Sm', 'Smith', 60, true],
    ['Sm', 'Smith', 40, false],
    ['Srnith', 'Smith', 100, false],
    ['Smiht', 'Smith', 100, false],
    ['Smith.', 'Smith', 100, true],
    ['Doe', 'Jane Q Doe', 30, true],
    ['Q', 'Jane Q Doe', 30, false],
    ['Q', 'Jane Q Doe', 90, true],
    ['JaneDoe!', 'Jane Doe', 90, true],
    ['...', 'Smith', 100, false],
    ['Smith', '', 100, false],
  ])('%s read at %s against %s', (ocr, target, confidence, expected) => {
    expect(ocrTextMatches(ocr, target, confidence)).toBe(expected);
  });

  it('folds the usual confusions', () => expect(foldConfusions('silobs')).toBe('511085'));
});

const word = (page: number, text: string, x: number, confidence = 90): OcrWord => ({
  id: `${page}:${x}`,
  page,
  text,
  confidence,
  rect: { x, y: 100, width: 40, height: 12 },
});

describe('re-reading scanned targets', () => {
  const target = (page: number, text: string, x: number) => ({ page, text, rect: { x, y: 100, width: 40, height: 12 } });

  it('finds only targets read again under their own box on their own page', () => {
    const words = [word(1, 'Smith', 50), word(1, 'Jones', 300), word(2, 'Doe', 50)];
    const targets = [target(1, 'Smith', 60), target(1, 'Jones', 50), target(1, 'Doe', 50), target(2, 'Doe', 91)];
    expect(ocrSurvivors(words, targets).map((t) => t.text)).toEqual(['Smith']);
  });

  // A bar over "AVAWAY" from x 100 to 140, 12 high: a letter it fell short
  // of stands right at its edge, within 1.2; a kept word a space away.
  it.each([
    ['its last letter right at the edge', 'Y', 140.5, 1, true],
    ['its last letters read with a comma', 'AY,', 140.5, 1, true],
    ['its first letter before it', 'A', 60.5, 1, true],
    ['a letter a word space away', 'Y', 142, 1, false],
    ['a kept word right at the edge', 'said', 140.5, 1, false],
    ['its last letter on another page', 'Y', 140.5, 2, false],
  ] as const)('a reading beside the bar, %s, is a piece of it left: %s', (_name, text, x, page, survives) => {
    const read = { ...word(page, text, x, 20), rect: { x, y: 100, width: x < 100 ? 39 : 8, height: 12 } };
    expect(ocrSurvivors([read], [{ page: 1, text: 'AVAWAY', rect: { x: 100, y: 100, width: 40, height: 12 } }])).toHaveLength(survives ? 1 : 0);
  });

  it('lists pages it could not read with their reason', async () => {
    const run: OcrRun = { ...emptyRun(), ocredPages: [0], rotatedPages: [2], renderFailedPages: [3], words: [word(0, 'Jane', 10, 5)] };
    const asked: OcrOptions[] = [];
    const targets = [target(0, 'Jane', 10), target(2, 'x', 0), target(3, 'y', 0), target(5, 'z', 0)];
    const outcome = await reocrScannedTargets(
      new Uint8Array(),
      targets,
      () => {},
      (_, options) => {
        asked.push(options);
        return Promise.resolve(run);
      },
    );
    // Read as shown, then with the targets' boxes left out: every target page, at any confidence.
    expect(asked.map((o) => [[...o.examinePages!], o.minConfidence])).toEqual([
      [[0, 2, 3, 5], 0],
      [[0, 2, 3, 5], 0],
    ]);
    expect(asked[0]!.blankAreas).toBeUndefined();
    expect(asked[1]!.blankAreas).toEqual(targets.map((t) => ({ page: t.page, ...t.rect })));
    expect(outcome).toEqual({
      survivors: ['Jane'],
      unexamined: [
        { page: 2, reason: 'malformed-rotate' },
        { page: 3, reason: 'render-failed' },
        { page: 5, reason: 'unknown' },
      ],
    });
  });
});

it('finds a letter a bar fell short of only where the bar is left out of the reading', async () => {
  // Shown, the bar and the J at its edge read as one blot; without the bar, as a J.
  const shown: OcrRun = { ...emptyRun(), ocredPages: [0], words: [word(0, 'B', 95)] };
  const beside: OcrRun = { ...emptyRun(), ocredPages: [0], fillers: [{ ...word(0, 'J', 95, 30), rect: { x: 96, y: 100, width: 4.5, height: 12 } }] };
  const outcome = await reocrScannedTargets(
    new Uint8Array(),
    [{ page: 0, text: 'Jane', rect: { x: 100, y: 100, width: 40, height: 12 } }],
    () => {},
    (_, options) => Promise.resolve(options.blankAreas === undefined ? shown : beside),
  );
  expect(outcome).toEqual({ survivors: ['Jane'], unexamined: [] });
});

const SHA = 'ab'.repeat(32);

function layerOf(pages: OcrLayerInput['pages']): OcrLayerInput {
  return {
    asserted: { engine: 'tesseract.js', version: '7.0.0', lang: 'eng', min_confidence: 60, render_scale: 3, candidate_sha256: SHA },
    pages,
  };
}

describe('the searchable layer', () => {
  it('records examined pages with words then fillers, and why the others were not read', () => {
    const run: OcrRun = {
      ...emptyRun(),
      ocredPages: [0, 4],
      renderFailedPages: [2],
      rotatedPages: [3],
      words: [word(0, 'Jane', 10), word(0, 'Doe', 60, 50), word(4, 'Smith', 10)],
      fillers: [word(0, 'Q', 40)],
    };
    const { input: layer, leftOut } = buildOcrLayer(run, new Set([4, 0, 2, 3, 1]), SHA.toUpperCase());
    expect(leftOut).toBe(0);
    expect(layer.asserted).toEqual(layerOf([]).asserted);
    expect(layer.pages).toEqual([
      {
        page: 0,
        examined: true,
        words: [
          { x: 10, y: 100, width: 40, height: 12, text: 'Jane' },
          { x: 40, y: 100, width: 40, height: 12, text: 'Q' },
        ],
      },
      { page: 1, examined: false, reason: 'unknown' },
      { page: 2, examined: false, reason: 'render_failed' },
      { page: 3, examined: false, reason: 'malformed_rotate' },
      { page: 4, examined: true, words: [{ x: 10, y: 100, width: 40, height: 12, text: 'Smith' }] },
    ]);
    expect(buildOcrLayer(run, new Set([1]), SHA, { cancelled: true }).input.pages).toEqual([{ page: 1, examined: false, reason: 'cancelled' }]);
  });

  // The core's rule: a word's box within 1 unit of a region refuses the
  // whole output; the text it draws for a word near one stays inside the
  // word's box. Region: x 100..200, y 100..112 on page 0.
  it.each([
    ['a word inside the region', 0, { x: 120, y: 100, width: 40, height: 12 }, false],
    ['the visible half of a cut word', 0, { x: 120, y: 112, width: 40, height: 6 }, false],
    ['a word 0.9 right of the region', 0, { x: 200.9, y: 100, width: 40, height: 12 }, false],
    ['a word 1.1 right of the region', 0, { x: 201.1, y: 100, width: 40, height: 12 }, true],
    ['the line above, within a unit', 0, { x: 120, y: 112.9, width: 40, height: 12 }, false],
    ['the line above, whose text drawn at its size would reach the region', 0, { x: 120, y: 113.5, width: 40, height: 12 }, true],
    ['the line below, whose text drawn at its size would reach the region', 0, { x: 120, y: 86.5, width: 40, height: 12 }, true],
    ['on a turned page, the line beside it', 90, { x: 201.5, y: 100, width: 12, height: 40 }, true],
    ['on another page', 0, { x: 120, y: 100, width: 40, height: 12 }, true, 1],
    ['a very narrow box just before the region', 0, { x: 97.5, y: 100, width: 0.1, height: 12 }, true],
  ] as Array<[string, PageRotation, Rect, boolean, number?]>)('%s is kept: %s', (_, rotation, rect, kept, page = 0) => {
    const run: OcrRun = {
      ...emptyRun(),
      ocredPages: [0, 1],
      words: [{ ...word(page, 'Kept', 0), rect }],
      pageGeometry: new Map([
        [0, { rotation, box: [0, 0, 612, 792] }],
        [1, { rotation, box: [0, 0, 612, 792] }],
      ]),
    };
    const removed = [{ page: 0, x: 100, y: 100, width: 100, height: 12 }];
    const built = buildOcrLayer(run, new Set([0, 1]), SHA, { removed });
    const written = built.input.pages.flatMap((p) => (p.examined ? p.words : []));
    expect(written.length).toBe(kept ? 1 : 0);
    expect(built.leftOut).toBe(kept ? 0 : 1);
  });

  it('confirms each layer word by a re-read word over it', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => ({ x: 10 + 50 * i, y: 100, width: 40, height: 12, text: `word${i}` }));
    const layer = layerOf([
      { page: 0, examined: true, words: ten.slice(0, 5) },
      { page: 1, examined: true, words: ten.slice(5) },
      { page: 2, examined: false, reason: 'render_failed' },
    ]);
    const reread = ten.filter((_, i) => i !== 7).map((w, i) => word(i < 5 ? 0 : 1, w.text, w.x, 10));
    const removed = [{ page: 1, x: 0, y: 0, width: 5, height: 5 }];
    const confirmation = await confirmOcrLayer(new Uint8Array(), layer, {
      removed,
      run: (_, options) => {
        expect(options.blankAreas).toEqual(removed);
        return Promise.resolve({ ...emptyRun(), ocredPages: [0, 1], words: reread });
      },
    });
    expect(confirmation).toEqual({ confirmed: 9, missing: [{ page: 1, index: 2 }], unexaminedPages: [] });
    expect(judgeOcrLayer(layer, SHA, confirmation).reason).toBe(
      '1 recognised word(s) could not be read back from the output (1 on page 2) \u2014 the searchable text layer is not proven to match the report',
    );
  });

  it.each([
    [
      'another candidate',
      'cd'.repeat(32),
      { confirmed: 1, missing: [], unexaminedPages: [] },
      false,
      0,
      'the searchable text layer was built from different bytes than the redacted candidate \u2014 the output cannot be trusted',
    ],
    [
      'a failed read',
      SHA,
      { error: 'no core' },
      false,
      0,
      'could not read the searchable text layer back from the output (no core) \u2014 the layer is not proven to match the report',
    ],
    [
      'one unread page',
      SHA,
      { confirmed: 0, missing: [], unexaminedPages: [0] },
      false,
      0,
      'page 1 could not be re-read to confirm the searchable text layer \u2014 the layer is not proven to match the report',
    ],
    [
      'two unread pages',
      SHA,
      { confirmed: 0, missing: [], unexaminedPages: [0, 2] },
      false,
      0,
      'pages 1, 3 could not be re-read to confirm the searchable text layer \u2014 the layer is not proven to match the report',
    ],
    [
      'a short count',
      SHA,
      { confirmed: 0, missing: [], unexaminedPages: [] },
      false,
      0,
      '0 of 1 recognised word(s) were read back \u2014 the searchable text layer is not proven to match the report',
    ],
    ['every word', SHA.toUpperCase(), { confirmed: 1, missing: [], unexaminedPages: [] }, true, 1, ''],
  ])('judges %s', (_, sha, confirmation, accepted, confirmed, reason) => {
    const layer = layerOf([{ page: 0, examined: true, words: [{ x: 0, y: 0, width: 1, height: 1, text: 'ab' }] }]);
    expect(judgeOcrLayer(layer, sha, confirmation)).toEqual({ accepted, confirmed, reason });
  });

  const request = {
    input: new Uint8Array([1]),
    regions: [],
    drawBox: true,
    sourceName: 'a.pdf',
    labels: [],
    preserveMetadata: false,
    removeLabels: false,
    out: '/out/a.pdf',
    anchorTsaUrl: null,
    layerPages: new Set([0]),
  };

  function fakeDeps(calls: string[], overrides: Partial<SearchableDeps> = {}): SearchableDeps {
    return {
      prepareCandidate: () => (calls.push('prepare'), Promise.resolve({ candidateId: 'c1', sha256: SHA, bytes: new Uint8Array([2]) })),
      finalizeCandidate: (id, out, _tsa, layer) => {
        calls.push(`finalize ${id} ${out} ${(layer as OcrLayerInput).asserted.candidate_sha256 === SHA}`);
        return Promise.resolve({ deliveryId: 'd1', bytes: new Uint8Array([3]), summary: {} as never });
      },
      abortCandidate: (id) => (calls.push(`abort ${id}`), Promise.resolve()),
      ocrDocument: () => (calls.push('ocr'), Promise.resolve({ ...emptyRun(), ocredPages: [0], words: [word(0, 'Jane', 10)] })),
      confirmOcrLayer: () => Promise.resolve({ confirmed: 1, missing: [], unexaminedPages: [] }),
      ...overrides,
    };
  }

  it('builds the candidate, reads it without the removed areas and hands the layer to the core', async () => {
    const calls: string[] = [];
    const statuses: Array<string | null> = [];
    const regions = [{ page: 0, x: 100, y: 600, width: 200, height: 60, reason_code: 'OCR' }];
    const read: OcrOptions[] = [];
    const deps = fakeDeps(calls, {
      ocrDocument: (_, options) => (read.push(options), calls.push('ocr'), Promise.resolve({ ...emptyRun(), ocredPages: [0] })),
    });
    const built = await buildSearchableCandidate({ ...request, regions, onStatus: (s) => statuses.push(s) }, deps);
    expect(calls).toEqual(['prepare', 'ocr', 'finalize c1 /out/a.pdf true']);
    expect(built.record.layer).toMatchObject({ leftOut: 0 });
    expect(read[0]!.blankAreas).toEqual(regions);
    expect(read[0]!.skipOwnText).toBe(true);
    expect(built.record).toMatchObject({ candidateSha256: SHA, removed: regions });
    expect(statuses).toEqual(['Reading the redacted pages to make the output searchable\u2026', null]);

    // The confirmation reads the output the same way.
    const confirming = vi.fn(() => Promise.resolve({ confirmed: 0, missing: [], unexaminedPages: [] }));
    await confirmSearchableLayer(new Uint8Array(), built.record, () => {}, { confirmOcrLayer: confirming });
    expect(confirming.mock.calls[0]).toEqual([expect.anything(), built.record.layer, expect.objectContaining({ removed: regions })]);
  });

  it('hands the core a layer without the words touching a removed area, and notes how many it left out', async () => {
    const regions = [{ page: 0, x: 100, y: 95, width: 200, height: 20, reason_code: 'OCR' }];
    const sent: unknown[] = [];
    const deps = fakeDeps([], {
      ocrDocument: () => Promise.resolve({ ...emptyRun(), ocredPages: [0], words: [word(0, 'Jane', 10), word(0, 'ane', 120)] }),
      finalizeCandidate: (_id, _out, _tsa, layer) => (
        sent.push(layer),
        Promise.resolve({ deliveryId: 'd1', bytes: new Uint8Array([3]), summary: {} as never })
      ),
    });
    const built = await buildSearchableCandidate({ ...request, regions, onStatus: () => {} }, deps);
    expect((sent[0] as OcrLayerInput).pages).toEqual([{ page: 0, examined: true, words: [{ x: 10, y: 100, width: 40, height: 12, text: 'Jane' }] }]);
    expect(sent[0]).not.toHaveProperty('leftOut');
    expect(built.record.layer).toMatchObject({ leftOut: 1 });
  });

  it.each([
    ['recognition', { ocrDocument: () => Promise.reject(new Error('no core')) }],
    ['finalising', { finalizeCandidate: () => Promise.reject(new Error('refused')) }],
  ])('aborts the candidate when %s fails', async (_, overrides) => {
    const calls: string[] = [];
    await expect(buildSearchableCandidate({ ...request, onStatus: () => {} }, fakeDeps(calls, overrides))).rejects.toThrow();
    expect(calls.at(-1)).toBe('abort c1');
  });

  it('judges a thrown confirmation as a failed read and clears the status', async () => {
    const onStatus = vi.fn();
    const layer = layerOf([{ page: 0, examined: true, words: [] }]);
    const judged = await confirmSearchableLayer(new Uint8Array(), { layer, candidateSha256: SHA }, onStatus, {
      confirmOcrLayer: () => Promise.reject(new Error('lost')),
    });
    expect(judged.accepted).toBe(false);
    expect(judged.reason).toContain('(lost)');
    expect(onStatus.mock.calls).toEqual([['Confirming the searchable text layer\u2026'], [null]]);
  });
});

describe('the searchable note', () => {
  it('says where the words are and which pages were not read', () => {
    const layer = layerOf([
      { page: 0, examined: true, words: [{ x: 0, y: 0, width: 1, height: 1, text: 'ab' }] },
      { page: 1, examined: true, words: [{ x: 0, y: 0, width: 1, height: 1, text: 'cd' }] },
      { page: 2, examined: false, reason: 'render_failed' },
      { page: 4, examined: true, words: [] },
    ]);
    const note = searchableNote(layer, { drawn: 2, unencodable: 0 })!;
    expect(searchableLines(note)).toEqual([
      '\u2139 Searchable: 2 words on pages 1\u20132. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.',
      '\u2139 No text was recognised on page 5.',
      '\u2139 Not read: page 3 (the page could not be rendered).',
    ]);
    expect(searchableLines(searchableNote(layer, { drawn: 1, unencodable: 1 })!).slice(0, 2)).toEqual([
      '\u2139 Searchable: 1 word. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.',
      '\u2139 1 word could not be written into the page.',
    ]);
    expect(searchableLines(searchableNote({ ...layer, leftOut: 3 }, { drawn: 2, unencodable: 0 })!)).toContain(
      '\u2139 3 recognised words touch a removed area and were left out of the searchable text.',
    );
    expect(searchableNote(layer, undefined)).toBeNull();
    expect(searchableNote(layerOf([]), { drawn: 0, unencodable: 0 })).toBeNull();
  });
});
