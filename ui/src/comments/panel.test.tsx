import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommentsBanner, CommentsPanel } from './CommentsPanel';
import type { Comment } from './readComments';
import { withAnnotations } from './testPdfs';
import { HIGHLIGHT_MS, useComments } from './useComments';

afterEach(() => {
  vi.useRealTimers();
});

const comment = (key: string, fields: Partial<Comment> = {}): Comment => ({
  key,
  page: Number(key.split(':')[0]),
  kind: 'Note',
  author: 'Ann',
  modified: new Date(Date.UTC(2024, 0, 31)),
  text: 'hello',
  rect: [10, 10, 20, 20],
  ...fields,
});

describe('CommentsPanel and CommentsBanner', () => {
  it.each([
    [1, 'This PDF has 1 comment made in another app. You can read them; Veskar keeps them when you save.'],
    [3, 'This PDF has 3 comments made in another app. You can read them; Veskar keeps them when you save.'],
  ])('counts %i', (count, text) => {
    render(<CommentsBanner count={count} onShow={() => {}} onDismiss={() => {}} />);
    expect(screen.getByRole('status').textContent).toContain(text);
  });

  it.each([
    [null, false, 'Reading comments…'],
    [[], false, 'This PDF has no comments from other apps. Notes and markup you add in Veskar are edited on the page.'],
    [[], true, 'Comments could not be read from this PDF.'],
  ] as const)('says what it has: %j, failed %s', (comments, failed, text) => {
    render(<CommentsPanel comments={comments} failed={failed} onJump={() => {}} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('lists by page, shows untrusted text as text and fills in what is missing', () => {
    const onJump = vi.fn();
    render(
      <CommentsPanel
        comments={[comment('0:0', { text: '<img src=x onerror=alert(1)>' }), comment('2:1', { author: '', modified: null, text: '' })]}
        onJump={onJump}
      />,
    );
    expect(screen.getByRole('heading', { name: 'Comments (2)' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Page 3' }).textContent).toContain('Unknown author · no date');
    expect(screen.getByText('No comment text')).toBeTruthy();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
    fireEvent.click(screen.getAllByRole('button')[0]!);
    expect(onJump).toHaveBeenCalledWith(expect.objectContaining({ key: '0:0' }));
  });
});

const fakeDoc = {
  getPage: () => Promise.resolve({ getViewport: () => ({ convertToViewportRectangle: (r: number[]) => r }) }),
} as never;

function Harness({ bytes, path, goToPage }: { bytes: Uint8Array; path: string; goToPage: (n: number) => void }) {
  const [open, setOpen] = useState(false);
  const c = useComments({ bytes, path, panelOpen: open, showPanel: () => setOpen(true), goToPage });
  return (
    <>
      {c.banner}
      {c.panel}
      <div data-testid="layer">{c.layer({ doc: fakeDoc, page: 1, zoom: 1 })}</div>
    </>
  );
}

const highlighted = () => screen.queryByTestId('comment-focus');
const settle = () => act(() => Promise.resolve());

describe('useComments', () => {
  it('shows the banner until dismissed for the document, and highlights a choice for 1,600 ms, cut short by the next', async () => {
    const pdf = await withAnnotations(1, [
      { page: 0, subtype: 'Text', rect: [10, 100, 30, 120], contents: 'first' },
      { page: 0, subtype: 'Stamp', rect: [10, 50, 30, 60], contents: 'second' },
    ]);
    const goToPage = vi.fn();
    const { rerender } = render(<Harness bytes={pdf} path="/a.pdf" goToPage={goToPage} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
    rerender(<Harness bytes={pdf.slice()} path="/b.pdf" goToPage={goToPage} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Show comments' }));
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: /first/ }));
    await settle();
    expect(goToPage).toHaveBeenLastCalledWith(1);
    expect(highlighted()).not.toBeNull();
    act(() => vi.advanceTimersByTime(HIGHLIGHT_MS - 100));
    fireEvent.click(screen.getByRole('button', { name: /second/ }));
    await settle();
    act(() => vi.advanceTimersByTime(HIGHLIGHT_MS - 100));
    expect(highlighted()).not.toBeNull();
    expect(screen.getByRole('button', { name: /second/ }).getAttribute('aria-pressed')).toBe('true');
    act(() => vi.advanceTimersByTime(200));
    expect(highlighted()).toBeNull();
  });
});
