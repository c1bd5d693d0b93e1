import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { DEFAULT_BATES, stampBates } from '../bates/bates';
import * as core from '../bridge/core';
import { readOwnAnnotations } from '../edit/annotationPdf';
import type { Annotation } from '../edit/annotations';
import { burnAnnotationsAndSignatures } from '../edit/signaturePdf';
import type { PlacedSignature, VisibleSignature } from '../edit/signatures';
import { DANCING_SCRIPT, fontBytes, LIBERATION_SANS, readWith } from '../edit/testPdfs';
import { applyForm } from '../forms/apply';
import { readFormFields } from '../forms/forms';
import { burnedBytes, registerBurner, writesOwnAnnotations } from '../edit/burn';
import { freshDocument, type TabSnapshot } from '../tabs/document';
import { editDocument, insertAfter, mergeFromFile, move, removePage, rotate, ROTATED_NOTICE, type EditWindow } from './edit';
import { pageRotation } from './operations';
import { signedText } from './signed';
import { numberedPdf, pageTexts, withSignedField } from './testPdfs';

vi.mock('../bridge/core', async (original) => ({
  ...(await original<typeof import('../bridge/core')>()),
  pickPdfPath: vi.fn(async () => '/d/other.pdf'),
  readFileBytes: vi.fn(),
  decryptPdf: vi.fn(),
}));
const mocked = vi.mocked(core);

interface Recorder extends EditWindow {
  current: TabSnapshot;
  shown: string[];
  /** How the next questions are answered. */
  answer: boolean;
}

function windowWith(doc: TabSnapshot): Recorder {
  const w: Recorder = {
    current: doc,
    shown: [] as string[],
    doc: () => w.current,
    update: (_, change) => void (w.current = { ...w.current, ...change(w.current) }),
    setBusy: () => {},
    fail: (text: string) => void w.shown.push(`fail: ${text}`),
    notice: (text: string) => void w.shown.push(`notice: ${text}`),
    answer: true,
    ask: async (text: string) => {
      w.shown.push(`ask: ${text}`);
      return w.answer;
    },
  };
  return w;
}

const region = (page: number) => ({ page, rect: { x: 10, y: 10, width: 20, height: 20 } });
let five: Uint8Array;
beforeAll(async () => {
  five = await numberedPdf(5);
});

describe('editDocument', () => {
  it('deleting page 2 of 5 moves page 4’s region to 3, drops page 2’s, and undo holds both', async () => {
    const doc = { ...freshDocument({ path: '/d/a.pdf', bytes: five }), regions: [region(1), region(3)], result: { verdict: 'x' } };
    const w = windowWith(doc);
    expect(await removePage(w, 1)).toBe(true);
    expect(pageTexts(w.current.pdf.bytes)).toEqual(['Page 1', 'Page 3', 'Page 4', 'Page 5']);
    expect(w.current.regions).toEqual([region(2)]);
    expect(w.current.result).toBeNull();
    expect(w.current.pdf.path).toBe('/d/a.pdf');
    const undo = w.current.hist.past.at(-1)!;
    expect(undo.bytes).toBe(five);
    expect(undo.regions).toEqual([region(1), region(3)]);
  });

  it('a failing operation leaves bytes, history and marks as they were', async () => {
    const doc = { ...freshDocument({ path: '/d/a.pdf', bytes: five }), regions: [region(1)] };
    const w = windowWith(doc);
    expect(await editDocument(w, async () => Promise.reject(new Error('no page 9')))).toBe(false);
    expect(w.current).toBe(doc);
    expect(w.shown).toEqual(['fail: no page 9']);
  });

  it('tells about a rotated page only when it leaves upright', async () => {
    const w = windowWith(freshDocument({ path: '/d/a.pdf', bytes: five }));
    await rotate(w, 2, 90);
    await rotate(w, 2, 90);
    expect(await pageRotation(w.current.pdf.bytes, 2)).toBe(180);
    expect(w.shown).toEqual([`notice: ${ROTATED_NOTICE(3)}`]);
  });
});

describe('a digitally signed document', () => {
  const question = `${signedText(['Approval'])}\n\nMake this change anyway?`;
  it.each([
    ['rotate', (w: EditWindow) => rotate(w, 0, 90)],
    ['insert', (w: EditWindow) => insertAfter(w, 0)],
    ['delete', (w: EditWindow) => removePage(w, 1)],
    ['move', (w: EditWindow) => move(w, 0, 2, 5)],
  ] as const)('asks before %s, and a No changes nothing', async (_, operation) => {
    const signed = await withSignedField(five);
    const w = windowWith(freshDocument({ path: '/d/signed.pdf', bytes: signed }));
    w.answer = false;
    await operation(w);
    expect(w.shown).toEqual([`ask: ${question}`]);
    expect(w.current.pdf.bytes).toBe(signed);
    expect(w.current.hist.past).toEqual([]);
    w.answer = true;
    await operation(w);
    expect(w.current.pdf.bytes).not.toBe(signed);
    expect(w.current.hist.past).toHaveLength(1);
  });

  it('asks nothing of an unsigned one', async () => {
    const w = windowWith(freshDocument({ path: '/d/plain.pdf', bytes: five }));
    await insertAfter(w, 0);
    expect(w.shown.filter((t) => t.startsWith('ask:'))).toEqual([]);
  });
});

describe('every page operation carries the own annotations and placed signatures exactly once', () => {
  const ink: Annotation = {
    id: 'ink-1',
    page: 3,
    kind: 'ink',
    points: [
      [40, 60],
      [90, 120],
      [140, 80],
    ],
    color: { r: 0.09, g: 0.37, b: 0.85 },
    width: 2,
  };
  const signer: VisibleSignature = {
    id: 'sig',
    name: 'Jane Q Signer',
    createdAt: '2026-12-16T05:00:00.000Z',
    aspect: 0.3,
    kind: 'typed',
    text: 'Jane Q Signer',
    color: 'black',
  };
  const placed: PlacedSignature = { id: 'placed-1', signature: signer, page: 3, rect: { x: 40, y: 150, width: 180, height: 54 } };
  const fonts = { freetext: async () => fontBytes(LIBERATION_SANS), signature: async () => fontBytes(DANCING_SCRIPT) };
  beforeAll(() => {
    registerBurner({
      burn: (doc) => burnAnnotationsAndSignatures(doc.pdf.bytes, doc.annotations, doc.placedSigs, writesOwnAnnotations(doc), fonts),
      annotate: (doc) => burnAnnotationsAndSignatures(doc.pdf.bytes, doc.annotations, [], true, fonts),
      readBack: readOwnAnnotations,
      mayCover: async () => true,
    });
  });
  afterAll(() => registerBurner(null));
  const readText = (bytes: Uint8Array) => readWith('pdftotext', ['{}', '-'], bytes);

  // Each step in turn on the result of the last; the page both marks sit on after it.
  const steps: Array<[string, (w: EditWindow) => Promise<unknown>, number]> = [
    ['rotate another page', (w) => rotate(w, 1, 90), 3],
    ['insert a page before them', (w) => insertAfter(w, 0), 4],
    ['delete a page before them', (w) => removePage(w, 1), 3],
    ['move their page to the front', (w) => move(w, 3, 0, 5), 0],
    [
      'merge another document',
      async (w) => {
        mocked.readFileBytes.mockResolvedValueOnce(await numberedPdf(1));
        await mergeFromFile(w, async () => null);
      },
      0,
    ],
    [
      'apply the form',
      async (w) => applyForm({ ...w, ask: async () => true, tell: () => {} }, await readFormFields(w.doc()!.pdf.bytes), { name: 'Filled' }, false),
      0,
    ],
    ['stamp Bates numbers', (w) => editDocument(w, async (b) => (await stampBates(b, { ...DEFAULT_BATES, prefix: 'ABC' }, [0, 1, 2])).bytes), 0],
  ];

  it('through rotate, insert, delete, move, merge, form Apply and Bates in turn', async () => {
    // A document that had no own annotations until the user drew one.
    const w = windowWith({
      ...freshDocument({ path: '/d/a.pdf', bytes: await numberedPdf(5, { fields: { name: 0 } }) }),
      annotations: [ink],
      placedSigs: [placed],
    });
    for (const [what, step, page] of steps) {
      await step(w);
      expect(
        w.shown.filter((t) => t.startsWith('fail')),
        what,
      ).toEqual([]);
      const inFile = await readOwnAnnotations(w.current.pdf.bytes);
      expect(
        inFile.map((a) => [a.id, a.page]),
        what,
      ).toEqual([['ink-1', page]]);
      expect(w.current.annotations, what).toEqual(inFile);
      expect(w.current.hadAnnotations, what).toBe(true);
      // Still placed, still movable, and not drawn into the page meanwhile.
      expect(
        w.current.placedSigs.map((p) => [p.id, p.page]),
        what,
      ).toEqual([['placed-1', page]]);
      expect(readText(w.current.pdf.bytes), what).not.toContain('Signer');
    }
    // What an output starts from draws it once; removed, it is gone.
    expect(readText(await burnedBytes(w.current)).match(/Jane Q Signer/g)).toHaveLength(1);
    expect(readText(await burnedBytes({ ...w.current, placedSigs: [] }))).not.toContain('Signer');
  });
});

describe('mergeFromFile', () => {
  let locked: Uint8Array;
  let plain: Uint8Array;
  beforeAll(async () => {
    plain = await numberedPdf(2);
    const dir = mkdtempSync(join(tmpdir(), 'veskar-merge-'));
    writeFileSync(join(dir, 'in.pdf'), plain);
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    locked = new Uint8Array(readFileSync(join(dir, 'out.pdf')));
    rmSync(dir, { recursive: true, force: true });
  });

  it.each([
    ['an owner-password-only file, opened with the empty password', [''], [], '', 3, false],
    ['a file that needs its password, given on the second try', ['', 'guess', 'user'], ['guess', 'user'], 'user', 3, true],
    ['Cancel in the password question', ['', 'guess'], ['guess', null], null, 1, false],
  ])('%s', async (_, tried, answers, opensWith, pages, fromEncrypted) => {
    mocked.readFileBytes.mockResolvedValueOnce(locked);
    mocked.decryptPdf.mockReset();
    mocked.decryptPdf.mockImplementation(async (_bytes, password) => {
      if (password === opensWith) return plain;
      throw new core.WrongPasswordError();
    });
    const queue = [...answers];
    const w = windowWith(freshDocument({ path: '/d/a.pdf', bytes: await numberedPdf(1) }));
    await mergeFromFile(w, async () => queue.shift() ?? null);
    expect(mocked.decryptPdf.mock.calls.map(([, password]) => password)).toEqual(tried);
    expect(pageTexts(w.current.pdf.bytes)).toHaveLength(pages);
    expect(w.current.sourceWasEncrypted).toBe(fromEncrypted);
    expect(w.current.hist.past).toHaveLength(pages > 1 ? 1 : 0);
  });
});
