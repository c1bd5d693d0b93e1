import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

// pdf.js itself runs in the browser layer; here loads that finish when the test says so.
interface Load {
  bytes: Uint8Array;
  resolve: (doc: unknown) => void;
  reject: (error: Error) => void;
}
const loads: Load[] = [];
vi.mock('../bridge/pdf', () => ({
  openPdf: (bytes: Uint8Array) => new Promise((resolve, reject) => loads.push({ bytes, resolve, reject })),
}));

const { DocumentView } = await import('./DocumentView');

function fakeDoc(pages: number) {
  return {
    numPages: pages,
    getPage: async () => ({ getViewport: ({ scale }: { scale: number }) => ({ width: 100 * scale, height: 200 * scale }) }),
    getOutline: async () => null,
    destroy: vi.fn(async () => {}),
  };
}

function view(bytes: Uint8Array, onDocument = vi.fn()) {
  return (
    <DocumentView
      bytes={bytes}
      zoom={1.2}
      previewZoom={1.2}
      currentPage={1}
      restored={false}
      onDocument={onDocument}
      onOutline={vi.fn()}
      onCurrentPage={vi.fn()}
      onFitWidth={vi.fn()}
    />
  );
}

describe('DocumentView loading', () => {
  it('destroys a load overtaken by newer bytes and never shows it', async () => {
    loads.length = 0;
    const onDocument = vi.fn();
    const first = new Uint8Array([1]);
    const second = new Uint8Array([2]);
    const { rerender } = render(view(first, onDocument));
    expect(screen.getByText('Loading\u2026')).toBeTruthy();
    rerender(view(second, onDocument));
    const stale = fakeDoc(7);
    const fresh = fakeDoc(3);
    await act(async () => loads[1]!.resolve(fresh));
    await act(async () => loads[0]!.resolve(stale));
    expect(stale.destroy).toHaveBeenCalledOnce();
    expect(fresh.destroy).not.toHaveBeenCalled();
    expect(onDocument.mock.calls.filter(([doc]) => doc !== null).map(([, n]) => n)).toEqual([3]);
  });

  it('shows why a document could not be opened', async () => {
    loads.length = 0;
    render(view(new Uint8Array([9])));
    await act(async () => loads[0]!.reject(new Error('Invalid PDF structure.')));
    expect(screen.getByRole('alert').textContent).toBe('Failed to open PDF: Invalid PDF structure.');
  });
});
