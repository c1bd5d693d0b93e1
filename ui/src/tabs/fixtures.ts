// Test documents: a plain one and one with every field filled.
import { freshDocument, type TabSnapshot } from './document';

export function plainDoc(path: string): TabSnapshot {
  return freshDocument({ path, bytes: new Uint8Array([37, 80, 68, 70]) });
}

export function dirtyDoc(path: string): TabSnapshot {
  return { ...plainDoc(path), regions: [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 } }] };
}

/** Every field away from its fresh value, so a field dropped by parking shows. */
export function fullDoc(path: string): TabSnapshot {
  const step = {
    path,
    bytes: new Uint8Array([1]),
    regions: [],
    selected: [],
    annotations: [],
    placedSigs: [],
    measurements: [],
  };
  return {
    pdf: { path, bytes: new Uint8Array([9, 8, 7]) },
    sourceWasEncrypted: true,
    regions: [{ page: 2, rect: { x: 10, y: 20, width: 30, height: 40 }, source: 'ocr', text: 'Jane', userCode: 'b6' }],
    annotations: [{ id: 'a1', page: 0, kind: 'highlight', quads: [{ x: 1, y: 1, width: 9, height: 9 }], color: { r: 1, g: 1, b: 0 } }],
    hadAnnotations: true,
    placedSigs: [
      {
        id: 'p1',
        page: 1,
        rect: { x: 5, y: 5, width: 180, height: 60 },
        signature: { id: 's', name: 'J', createdAt: '2026-01-01T00:00:00Z', aspect: 0.3, kind: 'typed', text: 'J', color: 'black' },
      },
    ],
    result: { verdict: 'verified', pages: 3 },
    hist: { past: [step], future: [step, step] },
    selected: [0, 2],
    formInfo: { fields: [{ name: 'f1' }], hasXfa: true, signed: true },
    formValues: { f1: 'x', f2: true },
    flatten: true,
    ocrWordsByPage: { 2: [{ text: 'Jane', rect: { x: 1, y: 1, width: 2, height: 2 } }] },
    measurements: [
      {
        id: 'm1',
        page: 0,
        mode: 'area',
        points: [
          [0, 0],
          [1, 0],
          [1, 1],
        ],
      },
    ],
    calibration: { pointsPerMeter: 2834.6, unit: 'cm' },
    scale: 1.6,
    previewScale: 1.8,
    currentPage: 3,
    emlNotice: 'Converted from e-mail',
    sourceHash: 'ab'.repeat(32),
  };
}
