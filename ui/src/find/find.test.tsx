import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FindBar } from './FindBar';
import { centredScrollTop, matchScrollOffset } from '../view/layout';
import { findCounter, findNote, findStatus, menuFindAction, nextIndex, previousIndex, replaceCount, windowFindKey } from './findState';
import type { OcrIndex, SearchMatch } from './model';
import type { SearchResult } from './search';
import { useFind } from './useFind';

const match = (id: string, source: 'text' | 'ocr' = 'text', page = 0): SearchMatch => ({
  id,
  page,
  value: id,
  rects: [{ x: 0, y: 0, width: 1, height: 1 }],
  source,
});

describe('find texts and moves', () => {
  it.each([
    [0, 3, 1, 2],
    [2, 3, 0, 1],
    [0, 1, 0, 0],
    [0, 0, 0, 0],
  ])('from %i of %i next is %i and previous %i', (active, count, next, previous) => {
    expect(nextIndex(active, count)).toBe(next);
    expect(previousIndex(active, count)).toBe(previous);
  });

  it.each([
    [true, 'a', 0, 3, 'Match 1 of 3', '1/3'],
    [true, 'a', 2, 3, 'Match 3 of 3', '3/3'],
    [true, 'a', 0, 0, 'No matches', '0/0'],
    [true, '', 0, 3, 'No matches', '1/3'],
    [false, 'a', 0, 3, 'No matches', '1/3'],
  ])('status and counter (open %s, query %j, %i of %i)', (open, query, active, count, status, counter) => {
    expect(findStatus(open, query, active, count)).toBe(status);
    expect(findCounter(active, count)).toBe(counter);
  });

  it.each([
    [0, 0, 0, null],
    [1, 0, 0, "1 rotated page(s) skipped — search can't place boxes there."],
    [0, 0, 1, '1 match found via OCR — Replace all affects born-digital text only.'],
    [0, 0, 2, '2 matches found via OCR — Replace all affects born-digital text only.'],
    [0, 3, 0, "3 match(es) in rotated text not marked — search can't place boxes there."],
    [
      2,
      1,
      1,
      "2 rotated page(s) skipped — search can't place boxes there. 1 match(es) in rotated text not marked — search can't place boxes there. 1 match found via OCR — Replace all affects born-digital text only.",
    ],
  ])('note for %i skipped, %i unplaced, %i OCR', (skipped, unplaced, ocr, note) => {
    expect(findNote(skipped, unplaced, ocr)).toBe(note);
  });

  it('counts only text matches as replaceable', () => {
    expect(replaceCount([match('a'), match('b', 'ocr'), match('c')])).toBe(2);
  });

  it.each([
    [1000, 600, 800, 1100],
    [1000, 900, 500, 800],
    [100, 900, 400, 0],
  ])('centres a page at top %i in a viewport of %i (page %i) at %i', (top, viewport, page, scroll) => {
    expect(centredScrollTop(top, viewport, page)).toBe(scroll);
  });

  it.each([
    ['a box wholly in view stays where it is', 1200, 20, 1000, 700, null],
    ['a box below the view is centred', 2500, 20, 1000, 700, 2160],
    ['a box above the view is centred', 900, 20, 1000, 700, 560],
    ['a box cut by the bottom edge moves', 1690, 20, 1000, 700, 1350],
    ['a box near the start never scrolls before it', 100, 20, 1000, 700, 0],
  ])('%s', (_name, boxStart, boxSize, viewStart, viewSize, to) => {
    expect(matchScrollOffset(boxStart, boxSize, viewStart, viewSize)).toBe(to);
  });

  it.each([
    [{ key: 'f', ctrlKey: true }, true, false, false, 'open'],
    [{ key: 'F', metaKey: true }, true, false, false, 'open'],
    [{ key: 'f', ctrlKey: true }, false, false, false, null],
    [{ key: 'g', ctrlKey: true }, true, true, true, 'next'],
    [{ key: 'G', ctrlKey: true, shiftKey: true }, true, true, true, 'previous'],
    [{ key: 'g', ctrlKey: true }, true, false, true, null],
    [{ key: 'Escape' }, true, true, true, 'close'],
    [{ key: 'Escape' }, true, true, false, null],
    [{ key: 'f' }, true, true, true, null],
  ])('window key %j (document %s, matches %s, open %s) is %s', (event, doc, matches, open, action) => {
    expect(windowFindKey(event, doc, matches, open)).toBe(action);
  });

  it.each([
    ['find', true, false, 'open'],
    ['find', false, false, null],
    ['find_next', true, true, 'next'],
    ['find_prev', true, true, 'previous'],
    ['find_next', true, false, null],
    ['open', true, true, null],
  ])('menu item %s (document %s, matches %s) is %s', (id, doc, matches, action) => {
    expect(menuFindAction(id, doc, matches)).toBe(action);
  });
});

const noOcr: OcrIndex = new Map();

// The window's wiring of the hook, the bar and the status line.
function Harness(props: { bytes: Uint8Array | null; documentKey: string; ocrIndex?: OcrIndex; search: ReturnType<typeof vi.fn> }) {
  const find = useFind({
    bytes: props.bytes,
    documentKey: props.documentKey,
    ocrIndex: props.ocrIndex ?? noOcr,
    search: props.search as never,
  });
  const ocr = find.matches.filter((m) => m.source === 'ocr').length;
  return (
    <div>
      <button type="button" onClick={find.openFind}>
        open find
      </button>
      {find.open && (
        <FindBar
          query={find.query}
          onQueryChange={find.setQuery}
          options={find.options}
          onToggleOption={find.toggleOption}
          matchCount={find.matches.length}
          searching={find.searching}
          activeIndex={find.active}
          onPrev={find.previous}
          onNext={find.next}
          error={find.error}
          note={findNote(find.skippedPages.length, find.unplacedMatches, ocr)}
          onClose={find.close}
        />
      )}
      <p data-testid="status">{findStatus(find.open, find.query, find.active, find.matches.length, find.searching)}</p>
      <p data-testid="active">{find.activeMatch?.id ?? ''}</p>
    </div>
  );
}

interface Pending {
  query: string;
  resolve: (r: SearchResult) => void;
  reject: (e: unknown) => void;
}

describe('find in the window', () => {
  let pending: Pending[];
  let search: ReturnType<typeof vi.fn>;
  const bytes = new Uint8Array([1]);

  beforeEach(() => {
    vi.useFakeTimers();
    pending = [];
    search = vi.fn((_bytes: Uint8Array, query: string) => new Promise<SearchResult>((resolve, reject) => pending.push({ query, resolve, reject })));
  });
  afterEach(() => vi.useRealTimers());

  const field = () => screen.getByRole('textbox', { name: 'Find in document' });
  const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const answer = async (i: number, matches: SearchMatch[], extra: Partial<SearchResult> = {}) => {
    await act(async () => pending[i]!.resolve({ matches, skippedPages: [], unplacedMatches: 0, ...extra }));
  };

  function openBar(ocrIndex?: OcrIndex, documentKey = 'tab1') {
    const view = render(<Harness bytes={bytes} documentKey={documentKey} search={search} ocrIndex={ocrIndex} />);
    fireEvent.click(screen.getByRole('button', { name: 'open find' }));
    return view;
  }

  it('searches once, 180 ms after the last change, says so while it runs, and stops a superseded search', async () => {
    openBar();
    expect(document.activeElement).toBe(field());
    type('A');
    wait(100);
    type('Al');
    wait(179);
    expect(search).not.toHaveBeenCalled();
    wait(1);
    expect(search).toHaveBeenCalledTimes(1);
    expect(search.mock.calls[0]!.slice(1, 4)).toEqual(['Al', { caseSensitive: false, wholeWord: false, regex: false }, undefined]);
    const first = search.mock.calls[0]![5] as { cancelled(): boolean };
    expect(screen.getByTestId('find-counter').textContent).toBe('Searching\u2026');
    expect(screen.getByTestId('status').textContent).toBe('Searching\u2026');
    expect(first.cancelled()).toBe(false);
    type('Ali');
    // The search still reading pages stops at the next one; its answer, if any, is dropped.
    expect(first.cancelled()).toBe(true);
    wait(180);
    await answer(0, [match('stale')]);
    expect(screen.getByTestId('find-counter').textContent).toBe('Searching\u2026');
    // Both searches read the one document loaded for these bytes.
    expect(search.mock.calls[1]![4]).toBe(search.mock.calls[0]![4]);
    await answer(1, [match('a'), match('b'), match('c')]);
    expect(screen.getByText('1/3')).toBeTruthy();
    expect(screen.getByTestId('status').textContent).toBe('Match 1 of 3');
  });

  it('moves with Enter, Shift+Enter and the arrows, wrapping, and closes with Escape', async () => {
    openBar();
    type('x');
    wait(180);
    await answer(0, [match('a'), match('b'), match('c')]);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(screen.getByTestId('active').textContent).toBe('b');
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    expect(screen.getByTestId('active').textContent).toBe('c');
    expect(screen.getByText('3/3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Next match' }));
    expect(screen.getByTestId('active').textContent).toBe('a');
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByRole('textbox', { name: 'Find in document' })).toBeNull();
    expect(screen.getByTestId('status').textContent).toBe('No matches');
  });

  it('toggles options with their pressed state and searches again', async () => {
    openBar();
    type('x');
    wait(180);
    const wholeWord = screen.getByRole('button', { name: 'Whole word' });
    expect(wholeWord.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(wholeWord);
    expect(wholeWord.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Match case' }).textContent).toBe('Aa');
    expect(screen.getByRole('button', { name: 'Regular expression' }).textContent).toBe('.*');
    wait(180);
    expect(search.mock.calls[1]![2]).toEqual({ caseSensitive: false, wholeWord: true, regex: false });
    expect((screen.getByRole('button', { name: 'Previous match' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows an error in place of the note, and a failure as its text', async () => {
    openBar();
    type('(');
    wait(180);
    await answer(0, [], { error: 'Invalid pattern: broken' });
    expect(screen.getByRole('alert').textContent).toBe('Invalid pattern: broken');
    type('((');
    wait(180);
    await act(async () => pending[1]!.reject(new Error('page 3 could not be read')));
    expect(screen.getByRole('alert').textContent).toBe('page 3 could not be read');
  });

  it('passes the OCR index only when it holds a page and notes OCR matches', async () => {
    const ocrIndex: OcrIndex = new Map([[0, { words: [], geometry: { rotation: 0, box: [0, 0, 1, 1] } }]]);
    openBar(ocrIndex);
    type('x');
    wait(180);
    expect(search.mock.calls[0]![3]).toBe(ocrIndex);
    await answer(0, [match('a'), match('b', 'ocr')], { skippedPages: [4] });
    expect(
      screen.getByText("1 rotated page(s) skipped — search can't place boxes there. 1 match found via OCR — Replace all affects born-digital text only."),
    ).toBeTruthy();
  });

  it('clears matches when another tab becomes active', async () => {
    const view = openBar();
    type('x');
    wait(180);
    await answer(0, [match('a')]);
    expect(screen.getByText('1/1')).toBeTruthy();
    view.rerender(<Harness bytes={new Uint8Array([2])} documentKey="tab2" search={search} />);
    const counter = () => screen.getByTestId('find-counter').textContent;
    expect(counter()).toBe('Searching\u2026');
    await answer(0, [match('late')]);
    expect(counter()).toBe('Searching\u2026');
  });
});

describe('FindBar', () => {
  it('shows the note in amber when there is no error', () => {
    render(
      <FindBar
        query="a"
        onQueryChange={() => {}}
        options={{ caseSensitive: true, wholeWord: false, regex: false }}
        onToggleOption={() => {}}
        matchCount={0}
        activeIndex={0}
        onPrev={() => {}}
        onNext={() => {}}
        error={null}
        note="a note"
        onClose={() => {}}
      />,
    );
    expect(screen.getByText('a note')).toBeTruthy();
    expect(screen.getByPlaceholderText('Find in document…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Match case' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Close find' }).textContent).toBe('✕');
    expect(screen.getByRole('button', { name: 'Next match' }).getAttribute('title')).toBe('Next (Enter)');
    expect(screen.getByRole('button', { name: 'Previous match' }).getAttribute('title')).toBe('Previous (Shift+Enter)');
  });
});
