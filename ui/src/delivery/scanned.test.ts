import { describe, expect, it } from 'vitest';
import type { PendingRegion } from '../find/reasonCodes';
import { judgeScannedReocr, scannedTargets } from './scanned';

const rect = { x: 1, y: 2, width: 3, height: 4 };
const ocr = (fields: Partial<PendingRegion>): PendingRegion => ({ page: 0, rect, source: 'ocr', ...fields });

describe('scanned targets', () => {
  it.each<[string, PendingRegion[], string[], number]>([
    ['a manual box is no target', [{ page: 0, rect }], [], 0],
    ['a word is one target', [ocr({ text: 'Smith' })], ['Smith'], 0],
    ['a corrected word targets both readings once each', [ocr({ text: 'Smith', machineText: 'Srnith' })], ['Srnith', 'Smith'], 0],
    ['equal readings count once', [ocr({ text: 'Smith', machineText: 'Smith' })], ['Smith'], 0],
    ['punctuation only is lacking', [ocr({ text: '\u2014 \u2026 !' })], [], 1],
    ['an accent alone still holds a letter', [ocr({ text: '\u00e9' })], ['\u00e9'], 0],
    ['a region without text is not counted', [ocr({})], [], 0],
  ])('%s', (_name, regions, texts, lacking) => {
    const found = scannedTargets(regions);
    expect(found.targets.map((t) => t.text)).toEqual(texts);
    expect(found.lacking).toBe(lacking);
  });
});

describe('judging the re-reading', () => {
  it.each([
    [
      { error: 'worker died', survivors: [], unexamined: [] },
      'could not re-OCR-verify the scanned redaction (worker died) \u2014 the scanned text may or may not have been removed',
    ],
    [
      {
        survivors: ['x'],
        unexamined: [
          { page: 0, reason: 'born-digital' as const },
          { page: 2, reason: 'render-failed' as const },
          { page: 3, reason: 'born-digital' as const },
        ],
      },
      'could not confirm removal on page(s) 1, 3, 4 \u2014 pages 1, 4: the redacted output was reclassified as born-digital, so it was not re-scanned; page 3: the page could not be rendered for re-scanning (no canvas context). A scanned target may or may not still be readable there',
    ],
    [{ survivors: ['Smith', 'Smith', 'Jones'], unexamined: [] }, '3 scanned item(s) still readable by OCR after redaction: Smith, Jones'],
  ])('refuses %#', (outcome, reason) => {
    expect(judgeScannedReocr(outcome)).toEqual({ accepted: false, reason });
  });

  it('accepts when every target was examined and none survived', () => {
    expect(judgeScannedReocr({ survivors: [], unexamined: [] }).accepted).toBe(true);
  });
});
