// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest';
import {
  createDrawnSignature,
  createImageSignature,
  createTypedSignature,
  normaliseStrokes,
  parseSignatureLibrary,
  placeSignature,
  serialiseSignatureLibrary,
  signatureFontMetrics,
  signaturePreviewSvg,
  typedTextSupported,
  withSignature,
  type SignatureFontMetrics,
  type VisibleSignature,
} from './signatures';
import { DANCING_SCRIPT, fontBytes, pngBytes } from './testPdfs';

const base = { id: 'id-1', createdAt: '2026-12-16T05:00:00.000Z' };
const typed: VisibleSignature = { ...base, name: 'Zoë', aspect: 0.4, kind: 'typed', text: 'Zoë', color: 'blue' };

let metrics: SignatureFontMetrics;
beforeAll(() => {
  metrics = signatureFontMetrics(fontBytes(DANCING_SCRIPT));
});

describe('the signature library', () => {
  const good = [
    typed,
    {
      ...base,
      id: 'd',
      name: 'Drawn signature',
      aspect: 0.5,
      kind: 'drawn',
      color: 'black',
      strokes: [
        [
          [0, 0],
          [1, 0.5],
        ],
      ],
    },
    { ...base, id: 'i', name: 'Image signature', aspect: 1, kind: 'image', dataUrl: 'data:image/png;base64,iVBORw0KGgo=' },
  ];
  it.each([
    ['not JSON', '{', 0],
    ['no list', '{"v":1,"signatures":{}}', 0],
    ['valid entries, any version', JSON.stringify({ v: 7, signatures: good }), 3],
    [
      'invalid entries dropped one by one',
      JSON.stringify({
        v: 1,
        signatures: [
          ...good,
          { ...typed, id: 5 },
          { ...typed, aspect: 0 },
          { ...typed, text: '' },
          { ...typed, color: 'red' },
          { ...good[1], strokes: [[[0, 'x']]] },
          { ...good[2], dataUrl: 'data:image/gif;base64,R0lG' },
          { ...typed, kind: 'stamp' },
        ],
      }),
      3,
    ],
  ])('%s', (_name, text, count) => {
    expect(parseSignatureLibrary(text)).toHaveLength(count);
  });

  it('writes version 1 and reads its own text back', () => {
    const text = serialiseSignatureLibrary([typed]);
    expect(JSON.parse(text)).toMatchObject({ v: 1 });
    expect(parseSignatureLibrary(text)).toEqual([typed]);
    expect(withSignature([typed], { ...typed, name: 'New' })).toEqual([{ ...typed, name: 'New' }]);
  });
});

describe('creating signatures', () => {
  it('scales drawn strokes to one unit wide and refuses a flat line', () => {
    expect(
      normaliseStrokes([
        [
          [10, 20],
          [110, 70],
        ],
        [[5, 5]],
      ]),
    ).toEqual({
      strokes: [
        [
          [0, 0],
          [1, 0.5],
        ],
      ],
      aspect: 0.5,
    });
    expect(
      normaliseStrokes([
        [
          [0, 10],
          [100, 10],
        ],
      ]),
    ).toBeNull();
    expect(() =>
      createDrawnSignature(
        base,
        [
          [
            [0, 10],
            [100, 10],
          ],
        ],
        'black',
      ),
    ).toThrow('Draw a signature first.');
  });

  it.each([
    ['Zoë', true],
    ['  José Müller-Öztürk ', true],
    ['Zoë ✓', false],
    ['Дмитрий', false],
    ['山田', false],
    ['   ', false],
  ])('typed name %j supported: %s', (text, ok) => {
    expect(typedTextSupported(text)).toBe(ok);
    if (ok) expect(createTypedSignature(base, text, 'black', metrics)).toMatchObject({ name: text.trim(), kind: 'typed' });
    else
      expect(() => createTypedSignature(base, text, 'black', metrics)).toThrow("typed signature contains characters the bundled signature font can't encode");
  });

  it('finds a glyph in the signature font for every character a typed name may use', () => {
    const allowed = [...Array.from({ length: 0x7f - 0x20 }, (_, i) => 0x20 + i), ...Array.from({ length: 0x100 - 0xa0 }, (_, i) => 0xa0 + i)];
    const missing = allowed.map((cp) => String.fromCodePoint(cp)).filter((ch) => !metrics.hasGlyph(ch));
    expect(missing).toEqual([]);
  });

  it('takes an image’s aspect from its pixels and refuses what is not one', () => {
    const png = pngBytes(40, 10, () => [0, 0, 0, 255]);
    expect(createImageSignature(base, png, 'image/png')).toMatchObject({ aspect: 0.25, name: 'Image signature' });
    expect(() => createImageSignature(base, new Uint8Array([1, 2, 3]), 'image/jpeg')).toThrow('image signature needs positive width and height');
  });

  // The click is the top-left corner as the page is shown: turned pages turn the box with them.
  it.each([
    [0, { x: 100, y: 428, width: 180, height: 72 }],
    [90, { x: 100, y: 500, width: 72, height: 180 }],
    [180, { x: -80, y: 500, width: 180, height: 72 }],
    [270, { x: 28, y: 320, width: 72, height: 180 }],
    [-90, { x: 28, y: 320, width: 72, height: 180 }],
  ])('places the top-left corner as shown at the click point on a page turned %i°', (rotation, rect) => {
    expect(placeSignature(typed, 2, [100, 500], 180, 'p', rotation).rect).toEqual(rect);
  });

  it('previews without letting the text or data URL out of their attributes', () => {
    const svg = signaturePreviewSvg({ ...typed, text: 'A<b>&"' });
    expect(svg).toContain('A&lt;b&gt;&amp;&quot;</text>');
    expect(svg).toContain('viewBox="0 0 1 0.4"');
    const drawn = signaturePreviewSvg({
      ...base,
      name: 'd',
      aspect: 0.5,
      kind: 'drawn',
      color: 'blue',
      strokes: [
        [
          [0, 0],
          [1, 0.5],
        ],
      ],
    });
    expect(drawn).toContain('d="M0 0 L1 0.5"');
    expect(drawn).toContain('viewBox="-0.04 -0.04 1.08 0.58"');
  });
});
