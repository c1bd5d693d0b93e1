import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { SearchMatch } from '../find/model';
import type { SearchResult } from '../find/search';
import { NameListDialog } from './NameListDialog';
import { ReplaceSelectionDialog } from './ReplaceSelectionDialog';

const rect = { x: 0, y: 0, width: 10, height: 10 };
const match = (id: string, value: string, source: 'text' | 'ocr', page = 0): SearchMatch => ({ id, page, value, rects: [rect], source });

describe('the name-list dialog', () => {
  it('shows image-text occurrences and the refusal a label on them meets, and rotated pages skipped', async () => {
    const found: SearchResult = {
      matches: [match('a', 'Jane', 'text'), match('a', 'Jane', 'text'), match('b', 'Jane', 'ocr', 1), match('c', 'Bob', 'ocr', 1)],
      skippedPages: [2, 4],
      unplacedMatches: 0,
    };
    render(<NameListDialog busy={false} onCancel={() => {}} onSearch={async () => found} onApply={() => {}} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Names to redact' }), { target: { value: 'Jane, Bob' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Find matches' })));
    expect(screen.getByText('Jane — 1 removable')).toBeTruthy();
    expect(screen.getByText('Bob — 0 removable')).toBeTruthy();
    expect(screen.getAllByText('+ 1 via OCR (image text — not removed; verified removal only covers born-digital text)')).toHaveLength(2);
    expect(screen.getByText('⚠ 2 rotated page(s) skipped (3, 5). Redact those manually.')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Replace Bob with' }), { target: { value: 'Person B' } });
    expect(
      screen.getByText(
        'A substitute label must apply to every occurrence — this term has 1 image-text occurrence(s) that cannot be labelled, so the run will be refused.',
      ),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Replace 1 occurrence(s) & verify' })).toBeTruthy();
  });

  it('ignores closing while a search or a run is going on', async () => {
    const onCancel = vi.fn();
    let answer: (r: SearchResult) => void = () => {};
    const { rerender } = render(<NameListDialog busy={false} onCancel={onCancel} onSearch={() => new Promise((r) => (answer = r))} onApply={() => {}} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Names to redact' }), { target: { value: 'Jane' } });
    fireEvent.click(screen.getByRole('button', { name: 'Find matches' }));
    expect(screen.getByRole('button', { name: 'Finding…' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => answer({ matches: [], skippedPages: [], unplacedMatches: 0 }));
    expect(screen.getByText('Jane — no matches')).toBeTruthy();
    rerender(<NameListDialog busy onCancel={onCancel} onSearch={async () => ({ matches: [], skippedPages: [], unplacedMatches: 0 })} onApply={() => {}} />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe('the replace-selection dialog', () => {
  it('submits on Enter, and while busy neither submits nor closes', () => {
    const onReplace = vi.fn();
    const onCancel = vi.fn();
    const { rerender } = render(<ReplaceSelectionDialog selectedText="  cat " busy={false} onCancel={onCancel} onReplace={onReplace} />);
    expect(screen.getByText('cat')).toBeTruthy();
    const field = screen.getByRole('textbox', { name: 'Replacement text' });
    fireEvent.change(field, { target: { value: 'dog' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onReplace).toHaveBeenCalledWith('dog');
    rerender(<ReplaceSelectionDialog selectedText="cat" busy onCancel={onCancel} onReplace={onReplace} />);
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Replacement text' }), { key: 'Enter' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.getByRole('button', { name: 'Replacing…' })).toBeTruthy();
    expect(onReplace).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });
});
