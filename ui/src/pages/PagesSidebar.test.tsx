import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PagesSidebar, type PagesSidebarProps } from './PagesSidebar';

function sidebar(overrides: Partial<PagesSidebarProps> = {}) {
  const props: PagesSidebarProps = {
    pageCount: 3,
    selected: [],
    busy: false,
    onToggleSelect: vi.fn(),
    onSetSelection: vi.fn(),
    onRotate: vi.fn(),
    onDelete: vi.fn(),
    onMove: vi.fn(),
    onInsertAfter: vi.fn(),
    onMerge: vi.fn(),
    onExtract: vi.fn(),
    doc: null,
    currentPage: 1,
    onGoToPage: vi.fn(),
    ...overrides,
  };
  render(<PagesSidebar {...props} />);
  return props;
}

const rowButtons = (name: string) => screen.getAllByRole('button', { name }).map((b) => (b as HTMLButtonElement).disabled);

describe('PagesSidebar', () => {
  it('offers each page’s operations, off where they cannot act', () => {
    const props = sidebar({ selected: [0, 2] });
    expect(rowButtons('Move up')).toEqual([true, false, false]);
    expect(rowButtons('Move down')).toEqual([false, false, true]);
    expect(rowButtons('Delete page')).toEqual([false, false, false]);
    expect(screen.getByRole('button', { name: 'Extract (2)' })).toHaveProperty('disabled', false);
    expect(screen.getByRole('button', { name: 'Redact full pages (2)' })).toHaveProperty('disabled', true);
    expect(screen.getByTestId('page-thumb-placeholder-2')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Move down' })[1]!);
    fireEvent.click(screen.getAllByRole('button', { name: 'Rotate left' })[2]!);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select page 2' }), { shiftKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Go to page 3' }));
    expect(props.onMove).toHaveBeenCalledWith(1, 2);
    expect(props.onRotate).toHaveBeenCalledWith(2, -90);
    expect(props.onToggleSelect).toHaveBeenCalledWith(1, true);
    expect(props.onGoToPage).toHaveBeenCalledWith(3);
  });

  it('a one-page document cannot lose its page, and nothing acts while busy', () => {
    sidebar({ pageCount: 1, busy: true, selected: [0] });
    expect(rowButtons('Delete page')).toEqual([true]);
    expect(rowButtons('Rotate right')).toEqual([true]);
    expect(screen.getByRole('button', { name: 'Extract (1)' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Merge PDF\u2026' })).toHaveProperty('disabled', true);
  });

  it.each([
    ['3-2', 'Will select 2 pages', [1, 2]],
    ['3', 'Will select 1 page', [2]],
    ['0-2', 'Pages must be between 1 and 3', null],
  ])('range %s', (text, shown, selection) => {
    const props = sidebar({ onRedactFullPages: vi.fn() });
    const input = screen.getByRole('textbox', { name: 'Select page range' });
    fireEvent.change(input, { target: { value: text } });
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Select' })).toHaveProperty('disabled', selection === null);
    fireEvent.keyDown(input, { key: 'Enter' });
    if (selection === null) expect(props.onSetSelection).not.toHaveBeenCalled();
    else expect(props.onSetSelection).toHaveBeenCalledWith(selection);
  });

  it('All and Invert', () => {
    const props = sidebar({ selected: [1] });
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    fireEvent.click(screen.getByRole('button', { name: 'Invert' }));
    expect(vi.mocked(props.onSetSelection).mock.calls).toEqual([[[0, 1, 2]], [[0, 2]]]);
  });
});
