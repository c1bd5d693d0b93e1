import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { TabBar } from './TabBar';

const tabs = [
  { id: 1, label: 'a.pdf', dirty: true, active: false },
  { id: 4, label: 'b.pdf', dirty: false, active: true },
];

describe('TabBar', () => {
  it('is absent without tabs', () => {
    const { container } = render(<TabBar tabs={[]} onSelect={vi.fn()} onClose={vi.fn()} onOpen={vi.fn()} disabled={false} />);
    expect(container.innerHTML).toBe('');
  });

  it('selects by click, Enter or Space, never the active tab, and names its buttons', () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(<TabBar tabs={tabs} onSelect={onSelect} onClose={onClose} onOpen={vi.fn()} disabled={false} />);
    const dirty = screen.getByRole('tab', { name: 'a.pdf (unsaved edits)' });
    fireEvent.click(dirty);
    fireEvent.keyDown(dirty, { key: 'Enter' });
    fireEvent.keyDown(dirty, { key: ' ' });
    fireEvent.click(screen.getByRole('tab', { name: 'b.pdf' }));
    expect(onSelect.mock.calls).toEqual([[1], [1], [1]]);
    fireEvent.click(screen.getByRole('button', { name: 'Close b.pdf' }));
    expect(onClose.mock.calls).toEqual([[4]]);
  });

  it('does nothing while the window is busy', () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const onOpen = vi.fn();
    render(<TabBar tabs={tabs} onSelect={onSelect} onClose={onClose} onOpen={onOpen} disabled />);
    fireEvent.click(screen.getByRole('tab', { name: 'a.pdf (unsaved edits)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close a.pdf' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open another document in a new tab' }));
    expect([onSelect, onClose, onOpen].map((f) => f.mock.calls.length)).toEqual([0, 0, 0]);
  });
});
