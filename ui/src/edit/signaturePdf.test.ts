// @vitest-environment node
import { PDFDocument, degrees } from 'pdf-lib';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Rect } from '../find/model';
import {
  burnAnnotationsAndSignatures,
  burnSignatures,
  confirmImagesOverText,
  isSolidImage,
  SOLID_BLOCK_PARAGRAPH,
  type ImageCheckDeps,
  type ImageSample,
} from './signaturePdf';
import { createImageSignature, placeSignature, type PlacedSignature, type VisibleSignature } from './signatures';
import { DANCING_SCRIPT, fontBytes, inkBox, inkShare, LIBERATION_SANS, pngBytes, qpdfCheck, readWith, textPages } from './testPdfs';

const base = { id: 's', createdAt: '2026-12-16T05:00:00.000Z' };
const fonts = {
  freetext: async () => fontBytes(LIBERATION_SANS),
  signature: async () => fontBytes(DANCING_SCRIPT),
};
const rect = { x: 40, y: 100, width: 180, height: 60 };
const place = (signature: VisibleSignature, page = 0, r: Rect = rect): PlacedSignature => ({ id: `p-${page}`, signature, page, rect: r });

const typed: VisibleSignature = { ...base, name: 'Zoë Åberg', aspect: 0.3, kind: 'typed', text: 'Zoë Åberg', color: 'blue' };
const drawn: VisibleSignature = {
  ...base,
  name: 'Drawn signature',
  aspect: 0.5,
  kind: 'drawn',
  color: 'black',
  strokes: [
    [
      [0, 0],
      [0.5, 0.5],
      [1, 0.1],
    ],
  ],
};
let image: VisibleSignature;
let pdf: Uint8Array;
beforeAll(async () => {
  pdf = await textPages(2);
  image = createImageSignature(
    base,
    pngBytes(8, 4, (x) => [x * 30, 0, 0, 255]),
    'image/png',
  );
});

describe('burning signatures into the page', () => {
  it('returns the bytes unchanged when nothing is placed', async () => {
    expect(await burnSignatures(pdf, [], fonts)).toBe(pdf);
  });

  it('draws every kind on its page, as the independent readers see it', async () => {
    const out = await burnSignatures(pdf, [place(typed, 0), place(drawn, 0), place(image, 1), place(image, 9)], fonts);
    expect(qpdfCheck(out)).toBe('');
    expect(readWith('pdftotext', ['-f', '1', '-l', '1', '{}', '-'], out)).toContain('Zoë Åberg');
    // The typed name is drawn, not only stored: its font embedded intact, poppler inks its box.
    const typedOnly = await burnSignatures(pdf, [place(typed, 1)], fonts);
    expect(inkShare(typedOnly, 1, rect)).toBeGreaterThan(0.03);
    const images = readWith('pdfimages', ['-list', '{}'], out).trim().split('\n').slice(2);
    expect(images.map((line) => line.trim().split(/\s+/)[0])).toEqual(['2']);
  });

  it('keeps a placed signature’s look after its library entry is deleted or changed', async () => {
    const library = [{ ...typed }];
    const placed = placeSignature(library[0]!, 0, [40, 160], 180, 'p');
    library[0]!.text = 'Changed';
    library.pop();
    const out = await burnSignatures(pdf, [placed], fonts);
    expect(readWith('pdftotext', ['{}', '-'], out)).toContain('Zoë Åberg');
  });

  it.each([
    [
      'a typed name with a character outside the font',
      { ...typed, text: 'Zoë ✓' },
      'typed signature contains "✓" — no glyph in the bundled signature font; refusing to mangle the name',
    ],
    [
      'a data URL of another type',
      { ...base, name: 'x', aspect: 1, kind: 'image', dataUrl: 'data:image/gif;base64,R0lG' } as VisibleSignature,
      'signature image must be a base64 image/png or image/jpeg data URL',
    ],
  ])('fails the output on %s', async (_name, signature, message) => {
    await expect(burnSignatures(pdf, [place(signature)], fonts)).rejects.toThrow(message);
  });

  // Placed at the point shown 40 from the left and 100 from the top of the page, 180 wide: drawn
  // there upright, as the window shows it, on a page shown turned just as on one that is not.
  it.each([
    ['typed', 90, [100, 40]],
    ['typed', 180, [260, 100]],
    ['typed', 270, [200, 360]],
    ['drawn', 90, [100, 40]],
    ['drawn', 270, [200, 360]],
  ] as const)('draws a %s signature upright on a page shown turned %i°, where it was shown', async (kind, rotation, at) => {
    const signature = { typed, drawn, image }[kind];
    const inked = async (turn: number, point: readonly [number, number]) => {
      const doc = await PDFDocument.create();
      doc.addPage([300, 400]).setRotation(degrees(turn));
      return inkBox(await burnSignatures(await doc.save(), [placeSignature(signature, 0, [...point], 180, 'p', turn)], fonts), 0)!;
    };
    const turned = await inked(rotation, at);
    const upright = await inked(0, [40, 300]);
    expect(upright.left).toBeLessThan(42);
    expect(upright.right - upright.left).toBeGreaterThan(0.8 * 180);
    for (const side of ['left', 'top', 'right', 'bottom'] as const) expect(Math.abs(turned[side] - upright[side])).toBeLessThanOrEqual(1);
  });

  it('writes annotations first when asked', async () => {
    const note = { id: 'n', page: 0, kind: 'note' as const, x: 10, y: 390, text: 'Check' };
    const out = await burnAnnotationsAndSignatures(pdf, [note], [place(typed)], true, fonts);
    expect(readWith('pdftotext', ['{}', '-'], out)).toContain('Zoë Åberg');
    expect(qpdfCheck(out)).toBe('');
    const skipped = await burnAnnotationsAndSignatures(pdf, [note], [], false, fonts);
    expect(skipped).toBe(pdf);
  });
});

function sample(pixel: (i: number) => [number, number, number, number]): ImageSample {
  const data = new Uint8ClampedArray(16 * 16 * 4);
  for (let i = 0; i < 256; i++) data.set(pixel(i), i * 4);
  return { data };
}

describe('image signatures over text', () => {
  it.each([
    ['opaque black', sample(() => [0, 0, 0, 255]), true],
    ['transparent', sample(() => [0, 0, 0, 0]), false],
    ['mostly transparent ink', sample((i) => (i % 16 === 0 ? [0, 0, 0, 255] : [0, 0, 0, 0])), false],
    ['opaque stripes', sample((i) => (i % 2 === 0 ? [0, 0, 0, 255] : [255, 255, 255, 255])), false],
  ])('%s is solid: %s', (_name, s, solid) => {
    expect(isSolidImage(s)).toBe(solid);
  });

  const text: Rect[] = [{ x: 40, y: 296, width: 140, height: 14 }];
  const deps = (over: Partial<ImageCheckDeps> & { solid?: boolean; boxes?: Rect[] | null } = {}) => {
    const confirm = vi.fn(async (_message: string) => false);
    const d: ImageCheckDeps = {
      pages: async () => ({ pageCount: 2, boxesOf: async () => (over.boxes === undefined ? text : over.boxes), close: () => {} }),
      sample: async () => (over.solid ? sample(() => [0, 0, 0, 255]) : sample(() => [0, 0, 0, 0])),
      confirm,
      ...over,
    };
    return { d, confirm };
  };
  const over = (page = 0): PlacedSignature => place(image, page, { x: 30, y: 290, width: 60, height: 30 });

  it('asks without the solid-block paragraph for a transparent image, with it for an opaque one', async () => {
    const clear = deps();
    expect(await confirmImagesOverText(pdf, [over()], clear.d)).toBe(false);
    expect(clear.confirm).toHaveBeenCalledWith(
      '1 image covers 1 text run on page 1. The covered text is still present and extractable. Use Redact to remove it.\n\nProceed anyway?',
    );
    const solid = deps({ solid: true });
    await confirmImagesOverText(pdf, [over(0), over(1)], solid.d);
    const asked = solid.confirm.mock.calls[0]![0] as string;
    expect(asked.startsWith('2 images cover 2 text runs on pages 1, 2.')).toBe(true);
    expect(asked).toContain(`\n\n${SOLID_BLOCK_PARAGRAPH}\n\nProceed anyway?`);
  });

  it('goes on unasked when nothing is covered or no image is placed', async () => {
    const none = deps({ boxes: [] });
    expect(await confirmImagesOverText(pdf, [over()], none.d)).toBe(true);
    expect(await confirmImagesOverText(pdf, [place(typed, 0, { x: 30, y: 290, width: 60, height: 30 })], none.d)).toBe(true);
    expect(none.confirm).not.toHaveBeenCalled();
  });

  it.each([
    ['the check fails', { pages: async () => Promise.reject(new Error('broken')) }, 'could not be checked'],
    ['the page has no text model', { boxes: null }, 'on page 1 cover text could not be checked'],
  ])('asks, and stops on no, when %s', async (_name, overrides, expected) => {
    const { d, confirm } = deps(overrides as Partial<ImageCheckDeps>);
    expect(await confirmImagesOverText(pdf, [over()], d)).toBe(false);
    expect(confirm.mock.calls[0]![0]).toContain(expected);
  });
});
