// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFNumber } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { qpdfCheck } from '../pages/testPdfs';
import {
  batesLabel,
  DEFAULT_BATES,
  batesFitProblem,
  labelDoesNotFit,
  readPageGeometry,
  skippedPagesNotice,
  stampBates,
  START_TOO_LARGE,
  validateBates,
  type BatesCorner,
  type BatesSettings,
} from './bates';

const s = (change: Partial<BatesSettings> = {}): BatesSettings => ({ ...DEFAULT_BATES, ...change });

describe('batesLabel and validateBates', () => {
  it('numbers pages with padding, prefix and suffix', () => {
    const abc = s({ prefix: 'ABC' });
    expect([0, 1, 2].map((i) => batesLabel(abc, i))).toEqual(['ABC000001', 'ABC000002', 'ABC000003']);
    expect(batesLabel(s({ prefix: 'P-', suffix: '-X', start: 7, digits: 2 }), 5)).toBe('P-12-X');
  });

  it.each<[string, Partial<BatesSettings>, number, string | null]>([
    ['fits', { prefix: 'ABC' }, 3, null],
    ['no pages', {}, 0, 'No pages selected to number.'],
    ['start −1', { start: -1 }, 1, 'Start number must be a whole number of 0 or more.'],
    ['start 1.5', { start: 1.5 }, 1, 'Start number must be a whole number of 0 or more.'],
    ['digits 0', { digits: 0 }, 1, 'Digits must be between 1 and 12.'],
    ['digits 13', { digits: 13 }, 1, 'Digits must be between 1 and 12.'],
    ['999,999 on two pages', { start: 999_999 }, 2, '6 digits cannot hold 1000000 \u2014 the run would produce duplicate numbers. Use at least 7.'],
    ['one digit', { start: 1, digits: 1 }, 10, '1 digit cannot hold 10 \u2014 the run would produce duplicate numbers. Use at least 2.'],
    ['nine fit in one digit', { start: 1, digits: 1 }, 9, null],
    ['start 1e21, which prints as "1e+21"', { start: 1e21 }, 1, START_TOO_LARGE],
    ['start past 2^53, where numbers repeat', { start: 2 ** 53 + 2 }, 3, START_TOO_LARGE],
    ['a last number of 13 digits', { start: 999_999_999_999, digits: 12 }, 2, START_TOO_LARGE],
    ['a last number of 12 digits', { start: 999_999_999_998, digits: 12 }, 2, null],
    ['margin −1', { marginPt: -1 }, 1, 'Margin must be 0 or more.'],
    ['margin not finite', { marginPt: Infinity }, 1, 'Margin must be 0 or more.'],
    ['font size 0', { fontSizePt: 0 }, 1, 'Font size must be greater than 0.'],
    ['€ in the prefix', { prefix: 'A€€', suffix: 'Ω' }, 1, 'Prefix/suffix contains characters the stamp font cannot encode: \u20ac \u03a9'],
    ['é accepted', { prefix: 'é' }, 1, null],
    ['a control character', { prefix: 'A\tB', suffix: '\u0085' }, 1, 'Prefix/suffix contains characters the stamp font cannot encode: U+0009 U+0085'],
  ])('%s', (_, change, count, problem) => {
    expect(validateBates(s(change), count)).toBe(problem);
  });
});

/** Pages of 400 × 600 at the rotations given; |cropBox| is x, y, width, height. */
async function rotatedPages(rotations: readonly number[], cropBox?: [number, number, number, number]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const r of rotations) {
    const page = doc.addPage([400, 600]);
    page.node.set(PDFName.of('Rotate'), PDFNumber.of(r));
    if (cropBox !== undefined) page.setCropBox(...cropBox);
  }
  return doc.save();
}

interface Word {
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

/**
 * The words pdftotext -bbox finds on each crop box, in the displayed page's
 * space (y down); the size it gives is the unrotated box's.
 */
function wordsOnPages(bytes: Uint8Array): Array<{ width: number; height: number; words: Word[] }> {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-bates-'));
  try {
    const path = join(dir, 'stamped.pdf');
    writeFileSync(path, bytes);
    const html = execFileSync('pdftotext', ['-bbox', '-cropbox', path, '-'], { encoding: 'utf8' });
    return [...html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)].map((m) => ({
      width: Number(m[1]),
      height: Number(m[2]),
      words: [...m[3]!.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((w) => ({
        xMin: Number(w[1]),
        yMin: Number(w[2]),
        xMax: Number(w[3]),
        yMax: Number(w[4]),
        text: w[5]!,
      })),
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const CORNERS: BatesCorner[] = ['top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-center', 'bottom-right'];
const ROTATIONS = [0, 90, 180, 270, -90, 450];

/** The word sits upright at |corner| of the displayed page, |margin| from its edges. */
function expectAtCorner(box: { width: number; height: number; words: Word[] }, rotation: number, label: string, corner: BatesCorner, margin: number) {
  const sideways = Math.abs(rotation % 180) === 90;
  const page = sideways ? { ...box, width: box.height, height: box.width } : box;
  expect(page.words.map((w) => w.text)).toEqual([label]);
  const w = page.words[0]!;
  // Upright: the label runs across the page, not up or down it.
  expect(w.xMax - w.xMin).toBeGreaterThan(w.yMax - w.yMin);
  const [vertical, horizontal] = corner.split('-');
  const tolerance = 3;
  if (horizontal === 'left') expect(Math.abs(w.xMin - margin)).toBeLessThan(tolerance);
  if (horizontal === 'right') expect(Math.abs(page.width - w.xMax - margin)).toBeLessThan(tolerance);
  if (horizontal === 'center') expect(Math.abs((w.xMin + w.xMax) / 2 - page.width / 2)).toBeLessThan(tolerance);
  // pdftotext's box includes the descender below the baseline the margin is measured to.
  if (vertical === 'bottom') expect(page.height - w.yMax).toBeGreaterThan(margin - tolerance);
  if (vertical === 'bottom') expect(page.height - w.yMax).toBeLessThan(margin + tolerance);
  if (vertical === 'top') expect(Math.abs(w.yMin - margin)).toBeLessThan(tolerance);
}

describe('stampBates', () => {
  it.each(CORNERS)('stamps %s upright on every rotation and inside a crop box away from the origin', async (corner) => {
    const settings = s({ prefix: 'ABC', corner, marginPt: 24 });
    for (const crop of [undefined, [50, 80, 250, 340] as [number, number, number, number]]) {
      const input = await rotatedPages(ROTATIONS, crop);
      const stamped = await stampBates(
        input,
        settings,
        ROTATIONS.map((_, i) => i),
      );
      qpdfCheck(stamped.bytes);
      expect(stamped.skippedPages).toEqual([]);
      const pages = wordsOnPages(stamped.bytes);
      pages.forEach((page, i) => expectAtCorner(page, ROTATIONS[i]!, batesLabel(settings, i), corner, 24));
    }
  });

  it('skips a page at /Rotate 45, keeps its number unused and says which page', async () => {
    const input = await rotatedPages([0, 45, 90]);
    const stamped = await stampBates(input, s({ prefix: 'ABC' }), [0, 1, 2, 7]);
    expect(stamped.labels).toEqual(['ABC000001', 'ABC000003']);
    expect(stamped.skippedPages).toEqual([1, 7]);
    expect(wordsOnPages(stamped.bytes).map((p) => p.words.map((w) => w.text))).toEqual([['ABC000001'], [], ['ABC000003']]);
    expect(skippedPagesNotice([1])).toBe(
      '1 page(s) were not numbered (2) \u2014 their rotation is not a multiple of 90\u00b0, so a stamp could not be placed reliably. Number those pages by hand before producing this set.',
    );
  });

  // A label the reader cannot see is a number given to no one: refused, with nothing stamped.
  it.each(CORNERS)('refuses a label that would leave the page at %s, on every rotation', async (corner) => {
    // 70 × "X" and six digits: about 500 pt, wider than the 400 pt page but not the 600 pt one.
    const wide = s({ prefix: 'X'.repeat(70), corner });
    const cases: Array<[Partial<BatesSettings>, (r: number) => boolean]> = [
      [{ marginPt: 1e9 }, () => false],
      [{ prefix: 'A'.repeat(300) }, () => false],
      [{}, (r) => Math.abs(r % 180) === 90],
    ];
    for (const [change, fits] of cases) {
      const settings = { ...wide, ...change };
      for (const r of ROTATIONS) {
        const sideways = Math.abs(r % 180) === 90;
        const run = stampBates(await rotatedPages([r]), settings, [0]);
        if (fits(r)) {
          expect(wordsOnPages((await run).bytes)[0]!.words.map((w) => w.text)).toEqual([batesLabel(settings, 0)]);
        } else {
          const [W, H] = sideways ? [600, 400] : [400, 600];
          await expect(run).rejects.toThrow(labelDoesNotFit(batesLabel(settings, 0), 1, corner, settings.marginPt, W, H));
        }
      }
    }
  });

  it('stamps inside what a viewer shows when the crop box reaches past the media box', async () => {
    const input = await rotatedPages([0, 90], [-100, -100, 600, 800]);
    const geometry = await readPageGeometry(input);
    expect(geometry.map((g) => g.box)).toEqual([
      [0, 0, 400, 600],
      [0, 0, 400, 600],
    ]);
    const settings = s({ prefix: 'ABC', corner: 'bottom-right', marginPt: 24 });
    const stamped = await stampBates(input, settings, [0, 1]);
    wordsOnPages(stamped.bytes).forEach((page, i) => expectAtCorner(page, [0, 90][i]!, batesLabel(settings, i), 'bottom-right', 24));
  });

  it('says before Apply which page a label would not fit, as the stamp would refuse it', async () => {
    const geometry = await readPageGeometry(await rotatedPages([0, 90, 45]));
    const wide = s({ prefix: 'X'.repeat(70) });
    const cases: Array<[string, Partial<BatesSettings>, number[], string | null]> = [
      ['every label fits', {}, [0, 1, 2], null],
      ['too wide for the upright page only', wide, [1, 0], labelDoesNotFit(batesLabel(wide, 1), 1, 'bottom-right', 36, 400, 600)],
      ['a page off the quarter turns is skipped, not judged', { ...wide }, [1, 2], null],
      ['a margin past the page', { marginPt: 1000 }, [2, 1], labelDoesNotFit(batesLabel(s({ marginPt: 1000 }), 1), 2, 'bottom-right', 1000, 600, 400)],
    ];
    for (const [name, change, pages, problem] of cases) expect(batesFitProblem(s(change), pages, geometry), name).toBe(problem);
  });

  it('answers the bytes unchanged without pages', async () => {
    const input = await rotatedPages([0]);
    expect((await stampBates(input, s(), [])).bytes).toBe(input);
  });
});
