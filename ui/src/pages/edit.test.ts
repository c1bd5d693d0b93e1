import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import * as core from '../bridge/core';
import { freshDocument, type TabSnapshot } from '../tabs/document';
import { editDocument, mergeFromFile, removePage, rotate, ROTATED_NOTICE, type EditWindow } from './edit';
import { pageRotation } from './operations';
import { numberedPdf, pageTexts } from './testPdfs';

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
