// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

// pdf.js itself runs in the browser layer; here only what openPdf hands it.
const handed: Array<{ data: Uint8Array; isEvalSupported: boolean }> = [];
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: { workerSrc: '' },
  getDocument: (params: { data: Uint8Array; isEvalSupported: boolean }) => {
    handed.push(params);
    // As pdf.js does: the buffer it is given moves to its worker.
    structuredClone(params.data.buffer, { transfer: [params.data.buffer] });
    return { promise: Promise.resolve({ numPages: 1 }) };
  },
}));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '/assets/pdf.worker.min.mjs' }));

const { openPdf } = await import('./pdf');

beforeEach(() => {
  handed.length = 0;
});

describe('openPdf', () => {
  it('hands pdf.js a copy: the caller keeps its bytes, twice over', async () => {
    const bytes = new Uint8Array([37, 80, 68, 70, 45]);
    await openPdf(bytes);
    await openPdf(bytes);
    expect([...bytes]).toEqual([37, 80, 68, 70, 45]);
    expect(handed).toHaveLength(2);
    expect(handed[0]?.data !== handed[1]?.data).toBe(true);
    expect(handed.every((p) => p.isEvalSupported === false)).toBe(true);
  });
});
