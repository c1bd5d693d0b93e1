import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OutlineNode } from './outline';
import { OutlineSidebar } from './OutlineSidebar';

// jsdom has no scrollIntoView: the stand-in a test puts there leaves with it.
afterEach(() => {
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
});

function node(id: string, title: string, pageIndex: number | null, children: OutlineNode[] = []): OutlineNode {
  return { id, title, pageIndex, bold: false, italic: false, children };
}

const outline = [node('0', 'Part A', 0, [node('0.0', 'A.1', 1), node('0.1', 'A.2', null)]), node('1', 'Part B', null, [node('1.0', 'B.1', 4)])];

function rows(): string[] {
  return screen.getAllByRole('treeitem').map((r) => r.textContent ?? '');
}

describe('OutlineSidebar', () => {
  it('says so when there are no bookmarks', () => {
    render(<OutlineSidebar outline={null} currentPage={1} onJump={vi.fn()} />);
    expect(screen.getByText('This PDF has no bookmarks.')).toBeTruthy();
  });

  it('does not say there are none while a large outline is still being read', () => {
    const { rerender } = render(<OutlineSidebar outline="loading" currentPage={1} onJump={vi.fn()} />);
    expect(screen.getByRole('status').textContent).toBe('Reading the bookmarks…');
    expect(screen.queryByText('This PDF has no bookmarks.')).toBeNull();
    rerender(<OutlineSidebar outline={outline} currentPage={1} onJump={vi.fn()} />);
    expect(rows()[0]).toBe('\u25bePart A1');
  });

  it('walks the tree with its keys and jumps or toggles on Enter', () => {
    const onJump = vi.fn();
    render(<OutlineSidebar outline={outline} currentPage={1} onJump={onJump} />);
    expect(rows()).toEqual(['\u25bePart A1', 'A.12', 'A.2', '\u25bePart B', 'B.15']);
    const first = screen.getByRole('treeitem', { name: /Part A/ });
    expect(screen.getAllByRole('treeitem').filter((r) => r.tabIndex === 0)).toEqual([first]);
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowLeft' });
    expect(rows()).toEqual(['\u25b8Part A1', '\u25bePart B', 'B.15']);
    fireEvent.keyDown(first, { key: 'ArrowRight' });
    fireEvent.keyDown(first, { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('A.12');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.textContent).toBe('B.15');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('B.15');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(document.activeElement?.textContent).toBe('\u25bePart B');
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(rows()).toEqual(['\u25bePart A1', 'A.12', 'A.2', '\u25b8Part B']);
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: ' ' });
    fireEvent.click(screen.getByRole('treeitem', { name: /A\.2/ }));
    expect(onJump.mock.calls).toEqual([[1]]);
  });

  it('follows the page, but does not pull the view while focus is in the tree', () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    const { rerender } = render(<OutlineSidebar outline={outline} currentPage={1} onJump={vi.fn()} />);
    rerender(<OutlineSidebar outline={outline} currentPage={3} onJump={vi.fn()} />);
    expect(screen.getByRole('treeitem', { selected: true }).textContent).toBe('A.12');
    const calls = scrolled.mock.calls.length;
    expect(calls).toBeGreaterThan(0);
    screen.getByRole('treeitem', { name: /Part B/ }).focus();
    rerender(<OutlineSidebar outline={outline} currentPage={5} onJump={vi.fn()} />);
    expect(screen.getByRole('treeitem', { selected: true }).textContent).toBe('B.15');
    expect(scrolled.mock.calls.length).toBe(calls);
  });
});
