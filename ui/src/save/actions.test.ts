import { PDFDocument } from 'pdf-lib';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import * as core from '../bridge/core';
import { registerBurner } from '../edit/burn';
import { numberedPdf, withSignedField } from '../pages/testPdfs';
import { deliveredHistory, freshDocument, hasPendingWork, historyBeforeEdit, type TabSnapshot } from '../tabs/document';
import { rotatePage } from '../pages/operations';
import { signedText } from '../pages/signed';
import { printsVerified } from './PrintDialog';
import {
  exportPng,
  extractDocumentPages,
  pagesToExport,
  PRINT_CONFLICTS_WITH_ENCRYPTION,
  PRINT_HANDS_OFF,
  printDocument,
  SAVED_STRIPPED,
  saveDocument,
  UNPROTECTED_COPY,
  type CopyWindow,
} from './actions';
import { pendingBlock } from './pending';

vi.mock('../bridge/core', () => ({
  pathExists: vi.fn(async () => false),
  pickSaveDir: vi.fn(async () => '/out'),
  pickSavePath: vi.fn(async (defaultPath: string) => defaultPath),
  printPdf: vi.fn(async () => ({ native: true, strippedEvidence: false })),
  printWillHandOff: vi.fn(async () => false),
  readFileBytes: vi.fn(async () => new Uint8Array([1, 2, 3])),
  writeFileBytes: vi.fn(async () => ({ stripped_veskar_evidence: false })),
}));

// Rendering needs a real canvas (the browser tests); here each page "renders" to its number.
vi.mock('./png', () => ({
  renderPagesToPng: vi.fn(async (_bytes: Uint8Array, pages: number[], each: (n: number, png: Uint8Array) => Promise<void>) => {
    for (const n of pages) await each(n, new Uint8Array([n]));
    return pages.length;
  }),
}));

const mocked = vi.mocked(core);

interface Recorder extends CopyWindow {
  current: TabSnapshot | null;
  shown: string[];
  answers: boolean[];
  asked: string[];
  protect: boolean;
  saved: string[][];
}

function windowWith(doc: TabSnapshot): Recorder {
  const w: Recorder = {
    current: doc,
    shown: [],
    answers: [],
    asked: [],
    protect: false,
    saved: [],
    doc: () => w.current,
    update: (_, change) => {
      if (w.current !== null) w.current = { ...w.current, ...change(w.current) };
    },
    setBusy: () => {},
    showPending: (block) => void w.shown.push(`pending: ${block.body}`),
    notice: (text) => void w.shown.push(`notice: ${text}`),
    fail: (text) => void w.shown.push(`fail: ${text}`),
    ask: async (text) => {
      w.asked.push(text);
      return w.answers.shift() ?? false;
    },
    passwordProtect: () => w.protect,
    workSaved: (paths) => void w.saved.push([...paths]),
  };
  return w;
}

async function pageCount(bytes: Uint8Array): Promise<number> {
  return (await PDFDocument.load(bytes)).getPageCount();
}

let bytes: Uint8Array;
beforeEach(async () => {
  vi.clearAllMocks();
  bytes ??= await numberedPdf(3);
});

const docAt = (fields: Partial<TabSnapshot> = {}) => ({ ...freshDocument({ path: '/d/Report.pdf', bytes }), ...fields });
const coreCalls = () => Object.values(mocked).reduce((n, fn) => n + vi.mocked(fn).mock.calls.length, 0);

describe('with a redaction pending', () => {
  const region = { page: 0, rect: { x: 1, y: 1, width: 5, height: 5 } };
  it.each([
    ['save', (w: CopyWindow) => saveDocument(w), 'save'],
    ['print', (w: CopyWindow) => printDocument(w, false, null, 3), 'print'],
    ['PNG export', (w: CopyWindow) => exportPng(w, 3), 'export'],
    ['extraction', (w: CopyWindow) => extractDocumentPages(w), 'extract'],
  ] as const)('%s opens the pending dialog and calls nothing of the core', async (_, act, action) => {
    const w = windowWith(docAt({ regions: [region], selected: [0] }));
    await act(w);
    expect(w.shown).toEqual([`pending: ${pendingBlock(1, action)!.body}`]);
    expect(coreCalls()).toBe(0);
  });
});

describe('saveDocument', () => {
  it('writes the document beside itself and goes on with the saved file', async () => {
    const w = windowWith(docAt({ selected: [1] }));
    expect(await saveDocument(w)).toBe(true);
    expect(mocked.pickSavePath).toHaveBeenCalledWith('/d/Report.edited.pdf', { name: 'PDF', extensions: ['pdf'] });
    expect(mocked.writeFileBytes).toHaveBeenCalledWith('/d/Report.edited.pdf', bytes);
    expect(w.current!.pdf).toEqual({ path: '/d/Report.edited.pdf', bytes });
    // Nothing to undo: the saved copy is the document as it was.
    expect(w.current!.hist.past).toEqual([]);
    expect(w.shown).toEqual([]);
    // The sessions of the file left and of the file written end: their work is in the saved file.
    expect(w.saved).toEqual([['/d/Report.pdf', '/d/Report.edited.pdf']]);
    expect(w.current!.sourceHash).toBeNull();
  });

  it('keeps a delivered output clean through a byte-identical save', async () => {
    const source = docAt({ regions: [{ page: 0, rect: { x: 1, y: 1, width: 5, height: 5 } }] });
    const output = { path: '/d/Report.redacted.pdf', bytes };
    const delivered = { ...source, pdf: output, regions: [], hist: deliveredHistory(source, output) };
    expect(hasPendingWork(delivered)).toBe(false);
    const w = windowWith(delivered);
    expect(await saveDocument(w)).toBe(true);
    expect(w.current!.pdf.path).toBe('/d/Report.redacted.edited.pdf');
    expect(hasPendingWork(w.current)).toBe(false);
    // The delivery is still one step back.
    expect(w.current!.hist.past).toHaveLength(1);
  });

  it.each([
    ['an edit of its pages', {}],
    ['an annotation drawn into its pages', { annotations: [{ id: 'n', page: 0, kind: 'note' as const, x: 10, y: 10, text: 'see' }], hadAnnotations: true }],
  ])('leaves the tab clean after a save that wrote %s, until the next step', async (_, fields) => {
    // The annotation writer as the window registers it, writing a copy of the pages.
    registerBurner({
      burn: async (d) => new Uint8Array(d.pdf.bytes),
      annotate: async (d) => new Uint8Array(d.pdf.bytes),
      readBack: async () => ('annotations' in fields ? fields.annotations : []),
      mayCover: async () => true,
    });
    onTestFinished(() => registerBurner(null));
    const opened = docAt();
    const edited = { ...opened, ...fields, hist: historyBeforeEdit(opened) };
    expect(hasPendingWork(edited)).toBe(true);
    const w = windowWith(edited);
    expect(await saveDocument(w)).toBe(true);
    const saved = w.current!;
    expect(hasPendingWork(saved)).toBe(false);
    // Any later step, or undoing back past the save, is unsaved again.
    expect(hasPendingWork({ ...saved, hist: historyBeforeEdit(saved) })).toBe(true);
    expect(hasPendingWork({ ...saved, hist: { ...saved.hist, past: saved.hist.past.slice(0, -1), future: [saved.hist.past.at(-1)!] } })).toBe(true);
    expect(hasPendingWork({ ...saved, pdf: { ...saved.pdf, bytes: new Uint8Array(saved.pdf.bytes) } })).toBe(true);
  });

  it('asks before writing a signed document as anything but the bytes it was opened with', async () => {
    const signed = await withSignedField(bytes);
    const rotated = await rotatePage(signed, 0, 90);
    const opened = docAt({ pdf: { path: '/d/Report.pdf', bytes: signed } });
    const question = `${signedText(['Approval'])}\n\nSave anyway?`;
    // Unchanged: the signature still holds, nothing to ask.
    expect(await saveDocument(windowWith(opened))).toBe(true);
    const edited = { ...opened, pdf: { path: '/d/Report.pdf', bytes: rotated }, hist: historyBeforeEdit(opened) };
    for (const [answer, written] of [
      [false, 1],
      [true, 2],
    ] as const) {
      const w = windowWith(edited);
      w.answers = [answer];
      expect(await saveDocument(w)).toBe(answer);
      expect(w.asked).toEqual([question]);
      expect(mocked.writeFileBytes).toHaveBeenCalledTimes(written);
    }
  });

  it('holds the bytes as written when the core stripped the seal', async () => {
    mocked.writeFileBytes.mockResolvedValueOnce({ stripped_veskar_evidence: true });
    const w = windowWith(docAt());
    expect(await saveDocument(w)).toBe(true);
    expect(mocked.readFileBytes).toHaveBeenCalledWith('/d/Report.edited.pdf');
    expect(w.current!.pdf.bytes).toEqual(new Uint8Array([1, 2, 3]));
    expect(w.shown).toEqual([`notice: ${SAVED_STRIPPED}`]);
  });

  it.each([
    ['the save dialog cancelled', () => mocked.pickSavePath.mockResolvedValueOnce(null), []],
    ['a write that fails', () => mocked.writeFileBytes.mockRejectedValueOnce(new Error('disk full')), ['fail: Save failed: disk full']],
  ])('%s writes nothing of the tab', async (_, arrange, shown) => {
    arrange();
    const doc = docAt();
    const w = windowWith(doc);
    expect(await saveDocument(w)).toBe(false);
    expect(w.current).toBe(doc);
    expect(w.shown).toEqual(shown);
    expect(w.saved).toEqual([]);
  });

  it('refuses a document with annotations while nothing can write them', async () => {
    const w = windowWith(docAt({ annotations: [{ id: 'a', page: 0, kind: 'note', x: 10, y: 10, text: 'n' }] }));
    expect(await saveDocument(w)).toBe(false);
    expect(mocked.writeFileBytes).not.toHaveBeenCalled();
    expect(w.shown[0]).toMatch(/^fail: Save failed: /);
  });

  it('asks before writing an unprotected copy while Password-protect is on', async () => {
    for (const [answer, written] of [
      [false, 0],
      [true, 1],
    ] as const) {
      vi.clearAllMocks();
      const w = windowWith(docAt());
      w.protect = true;
      w.answers.push(answer);
      expect(await saveDocument(w)).toBe(answer);
      expect(w.asked).toEqual([UNPROTECTED_COPY]);
      expect(mocked.writeFileBytes).toHaveBeenCalledTimes(written);
    }
  });
});

describe('printDocument', () => {
  it.each([
    ['no range', null, 3],
    ['1–3 of 3', [1, 2, 3], 3],
    ['2–3', [2, 3], 2],
    ['3 and 1 in order', [1, 3], 2],
  ])('%s', async (_, pages, printed) => {
    const w = windowWith(docAt());
    expect(await printDocument(w, false, pages, 3)).toBe('printed');
    const sent = mocked.printPdf.mock.calls[0]![0];
    // The whole document goes as it is; a subset is a new file.
    if (printed === 3) expect(sent).toBe(bytes);
    expect(await pageCount(sent)).toBe(printed);
  });

  it.each([
    ['Encrypt output on', true, [], 'aborted', [`fail: ${PRINT_CONFLICTS_WITH_ENCRYPTION}`], 0],
    ['hand-off declined', false, [false], 'aborted', [], 0],
    ['hand-off accepted', false, [true], 'handed-off', [], 1],
  ] as const)('a password-protected source: %s', async (_, protect, answers, result, shown, prints) => {
    mocked.printWillHandOff.mockResolvedValueOnce(true);
    if (prints > 0) mocked.printPdf.mockResolvedValueOnce({ native: false, strippedEvidence: false });
    const w = windowWith(docAt({ sourceWasEncrypted: true }));
    w.protect = protect;
    w.answers.push(...answers);
    expect(await printDocument(w, false, null, 3)).toBe(result);
    expect(w.shown).toEqual(shown);
    expect(w.asked).toEqual(answers.length > 0 ? [PRINT_HANDS_OFF] : []);
    expect(mocked.printPdf).toHaveBeenCalledTimes(prints);
  });

  it('prints nothing while busy and reports a failure', async () => {
    expect(await printDocument(windowWith(docAt()), true, null, 3)).toBe('aborted');
    mocked.printPdf.mockRejectedValueOnce(new Error('no printer'));
    const w = windowWith(docAt());
    expect(await printDocument(w, false, null, 3)).toBe('aborted');
    expect(w.shown).toEqual(['fail: Print failed: no printer']);
  });
});

describe('printsVerified', () => {
  const ink = {
    id: 'i',
    page: 0,
    kind: 'ink',
    points: [
      [0, 0],
      [9, 9],
    ],
    color: { r: 0, g: 0, b: 1 },
    width: 2,
  } as const;
  it.each([
    ['never redacted', {}, false],
    ['the output of a passed Apply & verify', { result: { all_passed: true } }, true],
    ['a result that did not pass', { result: { all_passed: false } }, false],
    ['an annotation drawn since', { result: { all_passed: true }, annotations: [ink] }, false],
  ] as const)('%s', (_, change, verified) => {
    expect(printsVerified(docAt(change as Partial<TabSnapshot>))).toBe(verified);
  });
});

describe('exportPng', () => {
  it.each([
    [[], 3, [1, 2, 3]],
    [[2, 0, 7, 2], 3, [1, 3]],
    [[], 0, []],
  ])('checked %j of %d pages export %j', (selected, count, pages) => {
    expect(pagesToExport(selected, count)).toEqual(pages);
  });

  it('writes three pages into a folder, stepping past a name already there', async () => {
    mocked.pathExists.mockImplementation(async (path) => path === '/out/Report-page-1.png');
    const w = windowWith(docAt({ selected: [0, 1, 2] }));
    await exportPng(w, 3);
    expect(mocked.writeFileBytes.mock.calls.map(([path, png]) => [path, [...png]])).toEqual([
      ['/out/Report-page-1 (2).png', [1]],
      ['/out/Report-page-2.png', [2]],
      ['/out/Report-page-3.png', [3]],
    ]);
    expect(w.shown).toEqual(['notice: Exported 3 PNG(s) \u2192 /out']);
  });

  it('offers one page in a save dialog and says when there is nothing to export', async () => {
    const w = windowWith(docAt({ selected: [1] }));
    await exportPng(w, 3);
    expect(mocked.pickSavePath).toHaveBeenCalledWith('/d/Report-page-2.png', { name: 'PNG image', extensions: ['png'] });
    expect(w.shown).toEqual(['notice: Exported page 2 \u2192 /d/Report-page-2.png']);
    const empty = windowWith(docAt());
    await exportPng(empty, 0);
    expect(empty.shown).toEqual(['notice: No pages to export.']);
  });
});

describe('extractDocumentPages', () => {
  it('writes the checked pages in ascending order as "{stem}.pages.pdf"', async () => {
    const w = windowWith(docAt({ selected: [2, 0] }));
    await extractDocumentPages(w);
    const [path, written] = mocked.writeFileBytes.mock.calls[0]!;
    expect(path).toBe('/d/Report.pages.pdf');
    expect(await pageCount(written)).toBe(2);
    expect(w.shown).toEqual(['notice: Extracted 2 page(s) \u2192 /d/Report.pages.pdf']);
  });
});
