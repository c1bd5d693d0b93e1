// @vitest-environment node
// The flows with the real pdf.js search and survivor count on PDFs made at
// test time; the removal pipeline is a recording stand-in whose "output" is a
// PDF of the text the test says the core produced.
import { describe, expect, it } from 'vitest';
import { beginText, endText, moveText, PDFDocument, setFontAndSize, setTextRenderingMode, showText, StandardFonts, TextRenderingMode } from 'pdf-lib';
import { applyNameList, replaceAll, replaceSelection, searchNameList } from './run';
import { searchDocument } from '../find/search';
import { countRemaining, findRemainingStrings } from '../find/remaining';
import type { StampRequest } from '../delivery/apply';
import type { LabelTally } from '../delivery/runRemoval';
import type { NamesServices } from './run';

async function pdfOf(...lines: string[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([300, 300]);
  lines.forEach((line, i) => page.drawText(line, { x: 20, y: 250 - 30 * i, size: 14, font }));
  return doc.save();
}

interface World {
  services: NamesServices;
  alerts: string[];
  confirms: string[];
  /** The boxes drawn on the page when each confirmation was asked, and what is drawn now. */
  plannedAtConfirm: number[];
  planned: number;
  requests: StampRequest[];
  refused: string[];
  pending: number;
}

/** |output| is the text of the file the core "prepares"; |applied| how many labels it drew (all by default). */
async function world(
  lines: string[],
  output: string[],
  options: { applied?: number; pending?: number; encrypt?: boolean; confirm?: boolean; out?: string | null; layerPages?: ReadonlySet<number> } = {},
): Promise<World> {
  const bytes = await pdfOf(...lines);
  const prepared = await pdfOf(...output);
  const w: World = {
    alerts: [],
    confirms: [],
    plannedAtConfirm: [],
    planned: 0,
    requests: [],
    refused: [],
    pending: 0,
    services: undefined as unknown as NamesServices,
  };
  w.services = {
    flow: {
      refuseEncryptedRemoval: async () => !(options.encrypt ?? false),
      layerPagesFor: () => options.layerPages,
      removeAndStamp: async (request) => {
        w.requests.push(request);
        const tally: LabelTally = { applied: options.applied ?? request.stamps.length, unencodable: 0, overflow: 0 };
        const survivors = await request.verifySurvivors(prepared, tally);
        if (survivors.length > 0) {
          w.refused.push(request.survivorFailure(survivors));
          return { ok: false };
        }
        const short = request.stampTallyFailure?.(tally) ?? null;
        if (short !== null) {
          w.refused.push(short);
          return { ok: false };
        }
        return { ok: true, summary: {} as never, ...tally };
      },
    },
    document: () => ({ path: '/docs/letter.pdf', bytes }),
    ocrIndex: () => undefined,
    pendingRegions: () => options.pending ?? 0,
    showPending: () => {
      w.pending += 1;
    },
    alert: async (text) => w.alerts.push(text),
    showPlanned: (regions) => {
      w.planned = regions?.length ?? 0;
    },
    confirm: async (text) => {
      w.confirms.push(text);
      w.plannedAtConfirm.push(w.planned);
      return options.confirm ?? true;
    },
    pickOutputPath: async () => (options.out === undefined ? '/docs/letter.redacted.pdf' : options.out),
    imagesOverText: async () => true,
    viewBox: async () => [0, 0, 300, 300],
    search: searchDocument,
    countRemaining,
    findRemainingStrings,
  };
  return w;
}

const names = async (w: World, terms: string[], labels: Record<string, string>, wholeWord = false) => {
  const found = await searchNameList(w.services, terms, { caseSensitive: false, wholeWord });
  return applyNameList(w.services, found.matches, terms, { replacements: new Map(Object.entries(labels)), caseSensitive: false });
};

describe('name lists', () => {
  it('labels each name with its own label, longer names first, and proves the names gone', async () => {
    const w = await world(['Jane Roe met Ann and Anne.'], ['Person A met Person B and Person C.']);
    const outcome = await names(w, ['Jane Roe', 'Ann', 'Anne'], { 'Jane Roe': 'Person A', Ann: 'Person B', Anne: 'Person C' });
    expect(outcome).toBe('done');
    expect(w.confirms[0]).toBe(
      'Permanently remove 3 occurrence(s) of 3 term(s) and replace 3 of them with a substitute label?\n\n  Jane Roe \u2192 Person A  (1 occurrence(s))\n  Ann \u2192 Person B  (1 occurrence(s))\n  Anne \u2192 Person C  (1 occurrence(s))\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.',
    );
    const [request] = w.requests;
    expect(request!.regionInputs.map((r) => r.reason_code)).toEqual(['NAME_LIST=>Person A', 'NAME_LIST=>Person B', 'NAME_LIST=>Person C']);
    expect(request!.stamps.map((s) => s.text)).toEqual(['Person A', 'Person B', 'Person C']);
    expect(request!.stampTallyFailure).toBeDefined();
    expect(w.plannedAtConfirm).toEqual([3]);
    expect(w.planned).toBe(0);
  });

  it('has the picture read again for what it removes from a scan\u2019s searchable layer, and only for that', async () => {
    // The same line drawn invisible, as a recogniser's layer over a scan is.
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const page = doc.addPage([300, 300]);
    const name = page.node.newFontDictionary('F1', font.ref);
    page.pushOperators(
      beginText(),
      setFontAndSize(name, 14),
      setTextRenderingMode(TextRenderingMode.Invisible),
      moveText(20, 250),
      showText(font.encodeText('Jane Doe wrote this.')),
      endText(),
    );
    const layered = await doc.save();
    const visible = await world(['Jane Doe wrote this.'], ['Doe wrote this.']);
    const scanned = await world(['Jane Doe wrote this.'], ['Doe wrote this.']);
    scanned.services = { ...scanned.services, document: () => ({ path: '/docs/scan.pdf', bytes: layered }) };
    expect(await names(visible, ['Jane'], {})).toBe('done');
    expect(await names(scanned, ['Jane'], {})).toBe('done');
    expect(visible.requests[0]!.pictured).toEqual([]);
    const [region] = scanned.requests[0]!.regionInputs;
    expect(scanned.requests[0]!.pictured).toEqual([
      { page: 0, text: 'Jane', rect: { x: region!.x, y: region!.y, width: region!.width, height: region!.height } },
    ]);
  });

  it.each([
    ['a term left inside a longer word', ['Ann and Annual'], ['and Annual'], 1, '1 of 1 supplied term(s) are STILL present after removal: Ann'],
    [
      'a label not drawn',
      ['Ann and Bob'],
      ['Person B and Bob'],
      0,
      'only 0 of 1 substitute label(s) could be drawn \u2014 a partially-labelled document is not a valid substitution and must not be shared',
    ],
  ])('refuses at the gate: %s', async (_name, lines, output, applied, reason) => {
    const w = await world(lines, output, { applied });
    const labels: Record<string, string> = applied === 0 ? { Ann: 'Person B' } : {};
    expect(await names(w, ['Ann'], labels, true)).toBe('kept');
    expect(w.refused).toEqual([reason]);
  });

  // Page 2 a scan whose recognised words name her: the run leaves image text, and a searchable output writes it again.
  it.each([
    ['searchable output on and the scan names her', new Set([1]), ['Jane Doe'], true],
    ['searchable output off', undefined, ['Jane Doe'], false],
    ['searchable output on and the scan does not name her', new Set([1]), [], false],
  ])('warns at the confirmation of a run the scan will refuse: %s', async (_name, layerPages, scanned, warned) => {
    const w = await world(['Jane Doe wrote this.'], ['wrote this.'], { layerPages, confirm: false });
    const found = await searchNameList(w.services, ['Jane Doe'], { caseSensitive: false, wholeWord: true });
    const ocr = scanned.map((value, k) => ({ id: `ocr:1:${k}`, page: 1, value, rects: [{ x: 72, y: 600, width: 80, height: 14 }], source: 'ocr' as const }));
    expect(await applyNameList(w.services, [...found.matches, ...ocr], ['Jane Doe'], { replacements: new Map(), caseSensitive: false })).toBe('kept');
    const plain =
      'Permanently remove 1 occurrence(s) of 1 term(s)?\n\nThe text is removed through the verified redaction engine and written to the audit log. This writes a new file.';
    expect(w.confirms).toEqual([
      warned
        ? `${plain}\n\n\u26a0 1 occurrence(s) of "Jane Doe" are in a scanned image on page 2. This run removes text, not pictures of text, so the image will still show them. "Make scanned pages searchable" is on, so the output would also carry the words read from that image, and the check that the names are gone would find them there and refuse the output: nothing would be written. To go ahead, mark those words on the scanned page and apply that first, or turn off "Make scanned pages searchable" in Settings.`
        : plain,
    ]);
    expect(w.requests).toEqual([]);
  });

  it.each([
    ['pending regions', { pending: 2 }, {}, []],
    [
      'a label the standard font cannot draw',
      {},
      { Ann: '\u041b\u0438\u0446\u043e' },
      [
        'Replacement refused \u2014 the standard stamping font can\'t encode: "\u041b\u0438\u0446\u043e".\n\nVeskar stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written.',
      ],
    ],
    ['a label containing a term', {}, { Ann: 'ANN B' }, [expect.stringContaining('the replacement contains the supplied term "Ann"')]],
    ['encrypted output', { encrypt: true }, {}, []],
    ['the confirmation declined', { confirm: false }, {}, []],
    ['the save dialog cancelled', { out: null }, {}, []],
  ])('refuses before anything is prepared: %s', async (_name, options, labels, alerts) => {
    const w = await world(['Ann met Bob.'], ['met Bob.'], options);
    expect(await names(w, ['Ann'], labels)).toBe('kept');
    expect(w.requests).toEqual([]);
    expect(w.alerts).toEqual(alerts);
    expect(w.pending).toBe('pending' in options ? 1 : 0);
  });
});

describe('replace', () => {
  const find = async (w: World, query: string, wholeWord = false, regex = false) => {
    const options = { caseSensitive: false, wholeWord, regex };
    const bytes = w.services.document()!.bytes;
    return { query, options, matches: (await searchDocument(bytes, query, options)).matches };
  };

  it.each([
    ['"cat" by "dog"', ['a cat and a cat'], 'dog', ['a dog and a dog'], false, null],
    [
      '"cat" by "dog" with "category" kept by Whole word',
      ['a cat in a category'],
      'dog',
      ['a dog in a category'],
      true,
      '1 match(es) of "cat" are STILL present after replace: cat',
    ],
    [
      '"cat" by "concatenate" with "category" kept by Whole word',
      ['a cat in a category'],
      'concatenate',
      ['a concatenate in a category'],
      true,
      '1 match(es) of "cat" are STILL present after replace: cat',
    ],
    ['"cat" by "concatenate"', ['a cat and a cat'], 'concatenate', ['a concatenate and a concatenate'], true, null],
    ['"cat" by nothing', ['a cat sat'], '', ['a sat'], false, null],
  ])('Replace all %s', async (_name, lines, replacement, output, wholeWord, refusal) => {
    const w = await world(lines, output);
    const outcome = await replaceAll(w.services, await find(w, 'cat', wholeWord), replacement);
    expect(w.refused).toEqual(refusal === null ? [] : [refusal]);
    expect(outcome).toBe(refusal === null ? 'done' : 'kept');
    const [request] = w.requests;
    expect(request!.regionInputs.every((r) => r.reason_code === 'REPLACE')).toBe(true);
    expect(request!.stamps).toHaveLength(replacement === '' ? 0 : request!.regionInputs.length);
    expect(request!.stampTallyFailure).toBeUndefined();
  });

  it('Replace all removes only the text matches, every box of a wrapped one, and stamps each once on its first box', async () => {
    const w = await world(['a cat'], ['a dog']);
    const rect = (x: number, y: number) => ({ x, y, width: 20, height: 10 });
    const text = (id: string, rects: ReturnType<typeof rect>[]) => ({ id, page: 0, value: 'cat', rects, source: 'text' as const });
    const ocr = (id: string) => ({ id, page: 1, value: 'cat', rects: [rect(0, 0)], source: 'ocr' as const });
    const matches = [text('a', [rect(10, 100)]), text('b', [rect(280, 80), rect(10, 60)]), ocr('c'), text('d', [rect(50, 40)]), ocr('e')];
    await replaceAll(w.services, { query: 'cat', options: { caseSensitive: false, wholeWord: false, regex: false }, matches }, 'dog');
    expect(w.confirms[0]).toMatch(/^Replace 3 occurrence\(s\) of "cat" with "dog"\?/);
    expect(w.plannedAtConfirm).toEqual([4]);
    const [request] = w.requests;
    expect(request!.regionInputs.map((r) => [r.x, r.y])).toEqual([
      [10, 100],
      [280, 80],
      [10, 60],
      [50, 40],
    ]);
    expect(request!.stamps).toEqual([
      { page: 0, rect: rect(10, 100), text: 'dog' },
      { page: 0, rect: rect(280, 80), text: 'dog' },
      { page: 0, rect: rect(50, 40), text: 'dog' },
    ]);
  });

  it('Replace all with a pattern allows only what the drawn replacements hold', async () => {
    const kept = await world(['cat cot'], ['cut cut']);
    expect(await replaceAll(kept.services, await find(kept, 'c.t', false, true), 'cut')).toBe('done');
    const left = await world(['cat cot'], ['cut cut cat']);
    expect(await replaceAll(left.services, await find(left, 'c.t', false, true), 'cut')).toBe('kept');
    expect(left.refused).toEqual(['1 match(es) of "c.t" are STILL present after replace: cat']);
  });

  it('asks with the count and "with nothing?" for an empty replacement', async () => {
    const w = await world(['a cat and a cat'], ['a and a'], { confirm: false });
    await replaceAll(w.services, await find(w, 'cat'), '');
    expect(w.confirms).toEqual([
      'Replace 2 occurrence(s) of "cat" with nothing?\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.',
    ]);
  });

  it.each([
    ['one of two replaced', ['dog and cat'], null],
    ['both still there', ['dog and cat cat'], '1 match(es) of "cat" are STILL present after replace: cat'],
  ])('Replace selection: %s', async (_name, output, refusal) => {
    const w = await world(['cat and cat'], output);
    const [first] = (await find(w, 'cat')).matches;
    const r = first!.rects[0]!;
    const box = { x: r.x / 300, y: 1 - (r.y + r.height) / 300, w: r.width / 300, h: r.height / 300 };
    const outcome = await replaceSelection(w.services, { page: 0, text: 'cat', box }, 'dog');
    expect(w.refused).toEqual(refusal === null ? [] : [refusal]);
    expect(outcome).toBe(refusal === null ? 'done' : 'kept');
    expect(w.requests[0]!.regionInputs).toHaveLength(1);
    expect(w.confirms[0]).toMatch(/^Replace the selected "cat" on page 1 with "dog"\?\n\nOnly this occurrence is affected\./);
  });
});
