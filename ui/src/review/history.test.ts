import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deliveredHistory, freshDocument, hasPendingWork, type TabSnapshot } from '../tabs/document';
import { HISTORY_LIMIT, pushHistory, stepHistory, withUndoStep } from '../tabs/history';
import { SessionStore, type SessionDeps, type SessionStorage } from './session';
import { useReviewAutosave } from './useReviewAutosave';

const rect = { x: 1, y: 2, width: 3, height: 4 };
const doc = (): TabSnapshot => freshDocument({ path: '/a.pdf', bytes: new Uint8Array([1]) });

describe('a delivered output', () => {
  const marked = (): TabSnapshot => ({ ...doc(), regions: [{ page: 0, rect }] });
  const delivered = (): TabSnapshot => {
    const before = marked();
    const output = { path: '/a.redacted.pdf', bytes: new Uint8Array([2]) };
    return { ...before, pdf: output, regions: [], hist: deliveredHistory(before, output) };
  };
  const undo = async (d: TabSnapshot) => (await stepHistory(d, 'undo', async () => false))!;
  const redo = async (d: TabSnapshot) => (await stepHistory(d, 'redo', async () => false))!;

  it.each([
    ['right after the delivery: its work is on disk', async () => delivered(), false],
    ['undone: the marked regions are pending again', async () => undo(delivered()), true],
    ['undone and redone: the output again', async () => redo(await undo(delivered())), false],
    ['edited after the delivery', async () => withUndoStep(delivered(), { selected: [0] }), true],
    ['that edit undone: the output again', async () => undo(withUndoStep(delivered(), { selected: [0] })), false],
    ['undone, then edited on another branch', async () => withUndoStep(await undo(delivered()), { regions: [] }), true],
  ])('%s', async (_name, make, pending) => {
    const d = await make();
    expect(hasPendingWork(d)).toBe(pending);
  });

  it('keeps its undo step', async () => {
    const back = await undo(delivered());
    expect(back.pdf.path).toBe('/a.pdf');
    expect(back.regions).toHaveLength(1);
  });
});

describe('undo history', () => {
  it('keeps thirty steps of thirty-one edits, oldest dropped first', async () => {
    let d = doc();
    for (let i = 0; i < 31; i++) d = withUndoStep(d, { regions: [...d.regions, { page: 0, rect: { ...rect, x: i } }] });
    expect(d.hist.past).toHaveLength(HISTORY_LIMIT);
    let undone = 0;
    for (let next = await stepHistory(d, 'undo', async () => false); next !== null; next = await stepHistory(d, 'undo', async () => false)) {
      d = next;
      undone++;
    }
    expect(undone).toBe(30);
    expect(d.regions).toHaveLength(1);
    expect(d.hist.future).toHaveLength(30);
  });

  it('redoes what was undone until a new edit starts another branch', async () => {
    const edited = withUndoStep(doc(), { annotations: [{ id: 'n', page: 0, kind: 'note', x: 0, y: 0, text: 'n' }] });
    const undone = (await stepHistory({ ...edited, result: { verdict: 'x' }, ocrWordsByPage: { 0: [] } }, 'undo', async () => false))!;
    expect(undone).toMatchObject({ annotations: [], result: null, ocrWordsByPage: {}, hist: { past: [], future: [{}] } });
    const redone = (await stepHistory(undone, 'redo', async () => false))!;
    expect(redone.annotations).toHaveLength(1);
    expect(redone.hadAnnotations).toBe(true);
    const branched = withUndoStep(undone, { regions: [{ page: 0, rect }] });
    expect(branched.hist.future).toEqual([]);
    expect(await stepHistory(branched, 'redo', async () => false)).toBeNull();
  });

  it('marks annotations as had when the restored bytes hold own ones', async () => {
    const withBytes = pushHistory(doc().hist, {
      path: '/b.pdf',
      bytes: new Uint8Array([9]),
      regions: [],
      selected: [],
      annotations: [],
      placedSigs: [],
      measurements: [],
    });
    const back = (await stepHistory({ ...doc(), hist: withBytes }, 'undo', async (b) => b[0] === 9))!;
    expect(back).toMatchObject({ pdf: { path: '/b.pdf' }, hadAnnotations: true });
  });
});

// A store that answers nothing and records every write.
function recordingStorage(): { writes: Array<[string, string]>; storage: SessionStorage } {
  const writes: Array<[string, string]> = [];
  const storage: SessionStorage = {
    read: async () => '',
    list: async () => [],
    write: async (key, contents) => {
      writes.push([key, contents]);
    },
  };
  return { writes, storage };
}

describe('autosave', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('saves 1,500 ms after the last change and clears when the last region goes, never before anything was saved', async () => {
    vi.useFakeTimers();
    const { writes, storage } = recordingStorage();
    const deps: SessionDeps = { store: new SessionStore(storage), sha256: async () => 'f'.repeat(64), now: () => new Date(0), log: () => {} };
    const onHash = vi.fn();
    const untouched = renderHook(() => useReviewAutosave(doc(), onHash, deps));
    await vi.advanceTimersByTimeAsync(3000);
    expect(writes).toEqual([]);
    untouched.unmount();
    const marked = { ...doc(), regions: [{ page: 0, rect }] };
    const { rerender } = renderHook(({ d }) => useReviewAutosave(d, onHash, deps), { initialProps: { d: marked } });
    await vi.advanceTimersByTimeAsync(1000);
    rerender({ d: { ...marked, selected: [0] } });
    await vi.advanceTimersByTimeAsync(1499);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0]![1])).toMatchObject({ v: 1, sourceHash: 'f'.repeat(64), sourcePath: '/a.pdf', selected: [0] });
    expect(onHash).toHaveBeenCalledWith('f'.repeat(64), marked.pdf);

    rerender({ d: { ...marked, regions: [], sourceHash: 'f'.repeat(64) } });
    await vi.advanceTimersByTimeAsync(1499);
    expect(writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes[1]).toEqual(['f'.repeat(64), '']);
  });

  it('stores nothing when its timer fires after a save ended the path but before the saved tab is drawn', async () => {
    vi.useFakeTimers();
    const { writes, storage } = recordingStorage();
    const store = new SessionStore(storage);
    const deps: SessionDeps = { store, sha256: async () => 'f'.repeat(64), now: () => new Date(0), log: () => {} };
    const marked = { ...doc(), regions: [{ page: 0, rect }] };
    renderHook(() => useReviewAutosave(marked, vi.fn(), deps));
    await vi.advanceTimersByTimeAsync(1000);
    // The save writes the file and ends the path's sessions; the tab is not drawn again before the timer.
    await store.clearPaths(['/a.pdf']);
    await vi.advanceTimersByTimeAsync(500);
    expect(writes).toEqual([]);
  });
});
