import { describe, expect, it } from 'vitest';
import { freshDocument, hasPendingWork, type TabSnapshot } from './document';
import { dirtyDoc, fullDoc, plainDoc } from './fixtures';
import {
  closeStep,
  discardQuestion,
  neighbourTab,
  newTab,
  noTabs,
  openInNewTab,
  pendingCount,
  removeTab,
  switchTab,
  tabLabels,
  withActiveChange,
  type TabsState,
} from './tabs';

function withDocs(...docs: TabSnapshot[]): TabsState {
  let state = noTabs;
  for (const doc of docs) state = openInNewTab(state, doc).state;
  return state;
}

const idle = { busy: false };

describe('tab ids and labels', () => {
  it('counts ids from 1 and never reuses one', () => {
    let state = withDocs(plainDoc('/a.pdf'), plainDoc('/b.pdf'));
    expect(state.order).toEqual([1, 2]);
    state = removeTab(state, 2).state;
    state = openInNewTab(state, plainDoc('/c.pdf')).state;
    expect(state.order).toEqual([1, 3]);
    expect(state.activeId).toBe(3);
  });

  it('labels documents, checks and folder runs and marks only pending work', () => {
    let state = withDocs(dirtyDoc('/x/a.pdf'), plainDoc('C:\\y\\b.pdf'));
    const check = newTab(state);
    state = { ...check.state, checks: new Map([[check.id, { path: '/z/c.pdf', result: null }]]) };
    const folder = newTab(state);
    state = {
      ...folder.state,
      batches: new Map([[folder.id, { sourceDir: '/cases/2024/', running: true, closeRequested: false }]]),
    };
    expect(tabLabels(state)).toEqual([
      { id: 1, label: 'a.pdf', dirty: true, active: false },
      { id: 2, label: 'b.pdf', dirty: false, active: false },
      { id: 3, label: 'Check \u00b7 c.pdf', dirty: false, active: false },
      { id: 4, label: 'Folder \u00b7 2024', dirty: true, active: true },
    ]);
  });
});

describe('pending work', () => {
  const step = fullDoc('/a.pdf').hist.past[0]!;
  it.each([
    ['a fresh document', freshDocument({ path: '/a.pdf', bytes: new Uint8Array() }), false],
    ['pending regions', dirtyDoc('/a.pdf'), true],
    ['something to undo', { ...plainDoc('/a.pdf'), hist: { past: [step], future: [] } }, true],
    ['everything undone, nothing redone', { ...plainDoc('/a.pdf'), hist: { past: [], future: [step] } }, true],
    [
      'annotations alone (nothing to undo)',
      { ...plainDoc('/a.pdf'), annotations: [{ id: 'a', page: 0, kind: 'note' as const, x: 0, y: 0, text: 'n' }] },
      false,
    ],
    ['a typed form value not applied yet', { ...plainDoc('/a.pdf'), formValues: { name: 'Ann' } }, true],
  ])('%s', (_name, doc, pending) => {
    expect(hasPendingWork(doc)).toBe(pending);
  });

  it('counts the active document apart from parked ones', () => {
    const state = withDocs(dirtyDoc('/a.pdf'), dirtyDoc('/b.pdf'), plainDoc('/c.pdf'));
    expect(pendingCount(state)).toEqual({ active: false, parked: 2 });
  });
});

describe('switchTab', () => {
  it('parks and restores a document field for field', () => {
    const full = fullDoc('/full.pdf');
    let state = withDocs(full, plainDoc('/b.pdf'));
    expect(state.parked.get(1)).toBe(full);
    const back = switchTab(state, 1, idle)!;
    expect(back.restored).toEqual(fullDoc('/full.pdf'));
    expect(back.left).toEqual({ id: 2, snapshot: plainDoc('/b.pdf') });
    state = back.state;
    expect(state.active).toEqual(fullDoc('/full.pdf'));
    expect([...state.parked.keys()]).toEqual([2]);
  });

  it.each([
    ['the active tab', 2, false],
    ['an unknown id', 7, false],
    ['any tab while busy', 1, true],
  ])('does nothing for %s', (_name, id, busy) => {
    const state = withDocs(plainDoc('/a.pdf'), plainDoc('/b.pdf'));
    expect(switchTab(state, id, { busy })).toBeNull();
  });

  it('clears the document for a check tab', () => {
    const made = newTab(withDocs(plainDoc('/a.pdf')));
    let state: TabsState = { ...made.state, checks: new Map([[made.id, { path: '/c.pdf', result: null }]]) };
    state = switchTab(state, 1, idle)!.state;
    const toCheck = switchTab(state, 2, idle)!;
    expect(toCheck.restored).toBeNull();
    expect(toCheck.state.active).toBeNull();
    expect(toCheck.state.parked.has(1)).toBe(true);
  });

  it('wraps between neighbours', () => {
    const state = withDocs(plainDoc('/a.pdf'), plainDoc('/b.pdf'), plainDoc('/c.pdf'));
    expect(neighbourTab(state, 1)).toBe(1);
    expect(neighbourTab(state, -1)).toBe(2);
    expect(neighbourTab(withDocs(plainDoc('/a.pdf')), 1)).toBeNull();
  });
});

describe('withActiveChange', () => {
  // The document view reports its page after a switch has already brought another tab back:
  // the report must not move the restored document from the page it was parked at.
  it('drops a page report from the view of a tab that has left the front', () => {
    const parkedAt300 = { ...plainDoc('/a.pdf'), currentPage: 300 };
    const back = switchTab(withDocs(parkedAt300, plainDoc('/b.pdf')), 1, idle)!.state;
    expect(withActiveChange(back, () => ({ currentPage: 1 }), 2)).toBe(back);
    expect(withActiveChange(back, () => ({ currentPage: 1 }), 1).active?.currentPage).toBe(1);
    // A change for whatever is in front, and an unchanged field, as before.
    expect(withActiveChange(back, () => ({ currentPage: 5 })).active?.currentPage).toBe(5);
    expect(withActiveChange(back, () => ({ currentPage: 300 }), 1)).toBe(back);
    expect(withActiveChange(noTabs, () => ({ currentPage: 5 }))).toBe(noTabs);
  });
});

describe('closing a tab', () => {
  const three = () => withDocs(plainDoc('/a.pdf'), plainDoc('/b.pdf'), plainDoc('/c.pdf'));
  it.each([
    ['the only tab', withDocs(plainDoc('/a.pdf')), 1, null, []],
    ['the active middle of three', switchTab(three(), 2, idle)!.state, 2, 1, [1, 3]],
    ['the active first of three', switchTab(three(), 1, idle)!.state, 1, 2, [2, 3]],
    ['the active last of three', three(), 3, 2, [1, 2]],
  ])('%s', (_name, state, id, nextActive, order) => {
    const closed = removeTab(state, id);
    expect(closed.state.activeId).toBe(nextActive);
    expect(closed.state.order).toEqual(order);
    expect(closed.state.active?.pdf.path ?? null).toBe(nextActive === null ? null : `/${'abc'[nextActive - 1]}.pdf`);
    expect(closed.state.parked.has(nextActive ?? -1)).toBe(false);
  });

  it('closing a parked tab drops only its snapshot', () => {
    const state = three();
    const closed = removeTab(state, 1).state;
    expect(closed.active).toBe(state.active);
    expect(closed.activeId).toBe(3);
    expect([...closed.parked.keys()]).toEqual([2]);
  });

  it('closing onto a check tab leaves no document', () => {
    const made = newTab(withDocs(plainDoc('/a.pdf')));
    let state: TabsState = { ...made.state, checks: new Map([[made.id, { path: '/c.pdf', result: null }]]) };
    state = openInNewTab(switchTab(state, 1, idle)!.state, plainDoc('/d.pdf')).state;
    expect(state.order).toEqual([1, 2, 3]);
    const closed = removeTab(state, 3).state;
    expect(closed.activeId).toBe(2);
    expect(closed.active).toBeNull();
  });

  it.each([
    ['busy', withDocs(dirtyDoc('/a.pdf')), 1, true, { kind: 'ignore' }],
    ['an unknown id', withDocs(plainDoc('/a.pdf')), 9, false, { kind: 'ignore' }],
    ['a clean document', withDocs(plainDoc('/a.pdf')), 1, false, { kind: 'close', path: '/a.pdf' }],
    ['a dirty active document', withDocs(dirtyDoc('/x/a.pdf')), 1, false, { kind: 'ask', fileName: 'a.pdf', path: '/x/a.pdf' }],
    ['a dirty parked document', withDocs(dirtyDoc('/x/p.pdf'), plainDoc('/b.pdf')), 1, false, { kind: 'ask', fileName: 'p.pdf', path: '/x/p.pdf' }],
  ])('decides on %s', (_name, state, id, busy, step) => {
    expect(closeStep(state, id, busy)).toEqual(step);
  });

  it('stops a running folder run before closing its tab, unless forced', () => {
    const made = newTab(noTabs);
    const batch = { sourceDir: '/in', running: true, closeRequested: false };
    const state: TabsState = { ...made.state, batches: new Map([[made.id, batch]]) };
    expect(closeStep(state, 1, false)).toEqual({ kind: 'stop-run', batch });
    expect(closeStep(state, 1, false, true)).toEqual({ kind: 'close', path: null });
  });

  it('asks with the file name in curly quotes', () => {
    expect(discardQuestion('a.pdf')).toBe('Close \u201ca.pdf\u201d? Its pending redactions and unsaved edits will be discarded.');
  });
});
