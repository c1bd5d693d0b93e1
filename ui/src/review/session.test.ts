import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import {
  CHANGED_PAGES_MESSAGE,
  RESTORED_ONTO_CHANGED_WARNING,
  changedFileQuestion,
  discardSessionsOf,
  endDeliveredWork,
  isEmptySession,
  offerSessionRestore,
  parseReviewSession,
  restoreAnswer,
  restoreQuestion,
  saveReviewSession,
  SessionStore,
  type RestoreAnswer,
  type RestoreDeps,
  type PageBox,
  type ReviewSession,
  type SessionStorage,
  type SessionWork,
} from './session';

const HASH = 'a'.repeat(64);
const rect = { x: 10, y: 20, width: 30, height: 12 };
const session = (over: Partial<Record<keyof ReviewSession, unknown>> = {}) =>
  JSON.stringify({
    v: 1,
    sourceHash: HASH,
    sourcePath: '/docs/a.pdf',
    savedAt: '2026-12-16T05:00:00.000Z',
    regions: [{ page: 0, rect }],
    selected: [0],
    annotations: [],
    placedSigs: [],
    measurements: [],
    calibration: null,
    ...over,
  });

describe('reading a stored session', () => {
  it.each([
    ['not JSON', '{', null],
    ['another version', session({ v: 2 }), null],
    ['a list missing', session({ measurements: undefined }), null],
    ['a plain region', session(), { regions: 1 }],
    [
      'a corrected region without machine text: dropped, counted, page noted',
      session({
        regions: [
          { page: 3, rect, source: 'ocr', corrected: true },
          { page: 1, rect },
        ],
      }),
      { regions: 1, dropped: { count: 1, pages: [3] } },
    ],
    [
      'a corrected region not from OCR, a broken rect and a code that would be refused',
      session({
        regions: [
          { page: 2, rect, corrected: true, machineText: 'x' },
          { page: 0, rect: { x: 1 } },
          { page: 2, rect, userCode: 'bad|code' },
          { page: 'x', rect },
          { page: 1, rect, userCode: 'B6', source: 'ocr', corrected: true, machineText: 'Jane', text: 'Jan' },
        ],
      }),
      { regions: 1, dropped: { count: 4, pages: [0, 2] } },
    ],
    [
      'a 1 × 1 rectangle annotation: dropped silently',
      session({
        annotations: [
          { id: 'r', page: 0, kind: 'shape', shape: 'rect', a: [0, 0], b: [1, 1], color: { r: 1, g: 0, b: 0 }, width: 1 },
          { id: 'n', page: 0, kind: 'note', x: 1, y: 2, text: 'kept' },
          { id: 7, page: 0, kind: 'note', x: 1, y: 2, text: 'no id' },
        ],
      }),
      { annotations: 1, dropped: undefined },
    ],
    [
      'placements, measurements, selection and calibration',
      session({
        placedSigs: [
          { id: 'p', page: 0, rect, signature: { id: 's', name: 'J', createdAt: 't', aspect: 0.3, kind: 'typed', text: 'J', color: 'black' } },
          { id: 'q', page: 0, rect, signature: { id: 's', name: 'J', kind: 'stamp' } },
        ],
        measurements: [
          {
            id: 'm',
            page: 0,
            mode: 'area',
            points: [
              [0, 0],
              [1, 0],
              [1, 1],
            ],
          },
          { id: 'm2', page: 0, mode: 'volume', points: [] },
        ],
        selected: [0, 'x', 2],
        calibration: { pointsPerMeter: 'x', unit: 'cm' },
      }),
      { placedSigs: 1, measurements: 1, selected: [0, 2], calibration: null },
    ],
  ])('%s', (_name, text, expected) => {
    const parsed = parseReviewSession(text);
    if (expected === null) return expect(parsed).toBeNull();
    for (const [key, value] of Object.entries(expected)) {
      const got = parsed![key as keyof typeof parsed];
      if (typeof value === 'number') expect(got).toHaveLength(value);
      else expect(got).toEqual(value);
    }
  });

  it('counts only regions, annotations, placements and measurements as work', () => {
    const parsed = parseReviewSession(session({ regions: [], calibration: { pointsPerMeter: 2834.6, unit: 'cm' } }))!;
    expect(isEmptySession(parsed)).toBe(true);
    expect(restoreQuestion({ regions: [1, 2] as never, annotations: [1] as never, placedSigs: [] })).toBe(
      'Restore your previous review session for this file? (2 pending redactions, 1 annotation, 0 placed signatures)',
    );
  });
});

/** The core's store as a map, its writes recorded. */
function memoryStorage(initial: Record<string, string> = {}) {
  const stored = new Map(Object.entries(initial));
  const writes: Array<[string, string]> = [];
  const storage: SessionStorage = {
    read: async (key) => stored.get(key) ?? '',
    write: async (key, contents) => {
      writes.push([key, contents]);
      if (contents === '') stored.delete(key);
      else stored.set(key, contents);
    },
    list: async () => [...stored.values()],
  };
  return { stored, writes, storage };
}

const sha = async (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');

function restoreDeps(storage: SessionStorage, over: Partial<RestoreDeps> = {}) {
  const ask = vi.fn(async (_q: string, _restore: string): Promise<RestoreAnswer> => 'restore');
  const askDiscard = vi.fn(async (_m: string) => true);
  const deps: RestoreDeps = {
    store: new SessionStore(storage),
    sha256: sha,
    now: () => new Date('2026-12-16T06:00:00Z'),
    log: () => {},
    ask,
    askDiscard,
    pageCount: async () => 2,
    ownAnnotations: async () => [],
    ...over,
  };
  return { deps, ask, askDiscard };
}

describe('offering a saved session back', () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const stored = async (over: Partial<Record<keyof ReviewSession, unknown>> = {}) => {
    const key = await sha(bytes);
    return { key, text: session({ sourceHash: key, ...over }) };
  };

  it('asks, and brings back what fits the document, counting regions that cannot come back', async () => {
    const { key, text } = await stored({
      regions: [
        { page: 0, rect },
        { page: 5, rect },
        { page: 1, rect, corrected: true },
      ],
      annotations: [{ id: 'n', page: 9, kind: 'note', x: 1, y: 2, text: 'gone' }],
      selected: [0, 4],
    });
    const { storage } = memoryStorage({ [key]: text });
    const { deps, ask } = restoreDeps(storage);
    const offer = await offerSessionRestore({ path: '/elsewhere/copy.pdf', bytes }, deps);
    expect(ask).toHaveBeenCalledWith(
      'Restore your previous review session for this file? (2 pending redactions, 1 annotation, 0 placed signatures)',
      'Restore',
    );
    expect(offer.sourceHash).toBe(key);
    expect(offer.restored).toMatchObject({ regions: [{ page: 0 }], annotations: [], selected: [0], hadAnnotations: false });
    expect(offer.warning).toBe('2 pending redaction(s) on page(s) 2, 6 could not be restored and were dropped. Re-check those pages before applying.');
  });

  it('clears the session when declined', async () => {
    const { key, text } = await stored();
    const { stored: map, storage } = memoryStorage({ [key]: text });
    const { deps } = restoreDeps(storage, { ask: async () => 'discard' });
    expect(await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps)).toEqual({ sourceHash: key, restored: null, warning: null });
    expect(map.has(key)).toBe(false);
  });

  // The same path, other bytes: the file was re-saved. Page boxes of the stored work against the opened file's.
  const boxes: PageBox[] = [
    [0, 0, 612, 792, 0],
    [0, 0, 612, 792, 90],
  ];
  it.each([
    ['same boxes, restored onto it', boxes, 'restore', { asked: 'restore', restored: true, old: false, moved: true }],
    ['same boxes, discarded', boxes, 'discard', { asked: 'restore', restored: false, old: false, moved: false }],
    ['same boxes, question closed', boxes, 'keep', { asked: 'restore', restored: false, old: true, moved: false }],
    ['a page turned', [boxes[0], [0, 0, 612, 792, 0]], 'discard', { asked: 'discard', restored: false, old: false, moved: false }],
    ['a page more, kept', [...boxes, boxes[0]], 'keep', { asked: 'discard', restored: false, old: true, moved: false }],
    ['boxes never stored, kept', null, 'keep', { asked: 'discard', restored: false, old: true, moved: false }],
  ] as const)('a changed file with %s', async (_name, storedBoxes, answer, expected) => {
    const old = session({
      ...(storedBoxes === null ? {} : { pageBoxes: storedBoxes }),
      annotations: [{ id: 'n', page: 1, kind: 'note', x: 1, y: 2, text: 'see' }],
    });
    const { stored: map, storage } = memoryStorage({ [HASH]: old });
    const ask = vi.fn(async () => answer as RestoreAnswer);
    const askDiscard = vi.fn(async () => answer === 'discard');
    const { deps } = restoreDeps(storage, { ask, askDiscard, pageBoxes: async () => boxes.map((b) => [...b] as PageBox) });
    const offer = await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps);
    const key = await sha(bytes);
    if (expected.asked === 'restore') {
      expect(ask).toHaveBeenCalledWith(
        changedFileQuestion({ regions: [{ page: 0, rect }], annotations: [{}], placedSigs: [] } as never),
        'Restore onto the changed file',
      );
      expect(askDiscard).not.toHaveBeenCalled();
    } else {
      expect(askDiscard).toHaveBeenCalledWith(CHANGED_PAGES_MESSAGE);
      expect(ask).not.toHaveBeenCalled();
    }
    expect(offer.sourceHash).toBe(key);
    expect(offer.restored === null ? null : { regions: offer.restored.regions, notes: offer.restored.annotations.length }).toEqual(
      expected.restored ? { regions: [{ page: 0, rect }], notes: 1 } : null,
    );
    expect(offer.warning).toBe(expected.restored ? RESTORED_ONTO_CHANGED_WARNING : null);
    expect(map.has(HASH)).toBe(expected.old);
    // Restored work belongs to the new bytes at once: a crash now loses nothing.
    expect(map.has(key) ? JSON.parse(map.get(key)!) : null).toEqual(
      expected.moved ? expect.objectContaining({ sourceHash: key, sourcePath: '/docs/a.pdf', regions: [{ page: 0, rect }], pageBoxes: boxes }) : null,
    );
  });

  it('says nothing about another file’s session, and survives a store that fails', async () => {
    const { storage } = memoryStorage({ [HASH]: session({ sourcePath: '/docs/b.pdf' }) });
    const { deps, ask, askDiscard } = restoreDeps(storage);
    await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps);
    expect(ask).not.toHaveBeenCalled();
    expect(askDiscard).not.toHaveBeenCalled();
    const failing: SessionStorage = {
      read: () => Promise.reject(new Error('x')),
      write: () => Promise.reject(new Error('x')),
      list: () => Promise.reject(new Error('x')),
    };
    const broken = restoreDeps(failing);
    expect(await offerSessionRestore({ path: '/docs/a.pdf', bytes }, broken.deps)).toMatchObject({ restored: null });
  });
});

describe('the rules a session keeps', () => {
  const bytes = new Uint8Array([4, 5, 6]);
  const note = { id: 'n1', page: 0, kind: 'note' as const, x: 10, y: 700, text: 'check' };
  const ink = {
    id: 'i1',
    page: 0,
    kind: 'ink' as const,
    points: [
      [1, 2],
      [30, 40],
    ] as [number, number][],
    color: { r: 0.9, g: 0.13, b: 0.13 },
    width: 2,
  };
  const work = (over: Record<string, unknown> = {}) => ({
    pdf: { path: '/docs/a.pdf', bytes },
    regions: [],
    selected: [],
    annotations: [],
    placedSigs: [],
    measurements: [],
    calibration: null,
    sourceHash: null,
    ...over,
  });

  it.each([
    ['Restore', 'restore'],
    ['Discard', 'discard'],
    [null, 'keep'],
    ['Cancel', 'keep'],
  ] as const)('the box answering %s means %s', (label, answer) => {
    expect(restoreAnswer(label)).toBe(answer);
  });

  it.each([
    ['restore', true, true],
    ['discard', false, false],
    ['keep', false, true],
  ] as const)('answered "%s": restored %s, still stored %s', async (answer, restored, kept) => {
    const key = await sha(bytes);
    const { stored: map, storage } = memoryStorage({ [key]: session({ sourceHash: key, regions: [{ page: 0, rect }] }) });
    const { deps } = restoreDeps(storage, { ask: async () => answer });
    const offer = await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps);
    expect(offer.restored !== null).toBe(restored);
    // The tab the open made autosaves nothing of its own yet: a kept session survives it.
    const tab = work({ sourceHash: offer.sourceHash, regions: offer.restored?.regions ?? [] });
    await saveReviewSession(tab, deps, offer.sourceHash);
    if (answer === 'keep')
      await saveReviewSession(
        {
          ...tab,
          measurements: [
            {
              id: 'm',
              page: 0,
              mode: 'distance',
              points: [
                [0, 0],
                [1, 1],
              ],
            },
          ],
        },
        deps,
      );
    expect(map.has(key) && JSON.parse(map.get(key)!).regions.length === 1).toBe(kept);
  });

  it('writes the tab\u2019s new work beside a session whose question was closed, and a discard ends both for good', async () => {
    const other = { x: 100, y: 100, width: 20, height: 10 };
    const key = await sha(bytes);
    const { stored: map, storage } = memoryStorage({ [key]: session({ sourceHash: key, regions: [{ page: 0, rect }], annotations: [note] }) });
    const { deps } = restoreDeps(storage, { ask: async () => 'keep' });
    const offer = await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps);
    const tab = work({ sourceHash: offer.sourceHash, regions: [{ page: 0, rect: other }], annotations: [ink] });
    await saveReviewSession(tab, deps);
    expect(JSON.parse(map.get(key)!)).toMatchObject({ regions: [{ rect: other }, { rect }], annotations: [{ id: 'i1' }, { id: 'n1' }] });
    // After a crash the next start offers all of it.
    const restarted = restoreDeps(storage);
    await offerSessionRestore({ path: '/docs/a.pdf', bytes }, restarted.deps);
    expect(restarted.ask).toHaveBeenCalledWith(expect.stringContaining('(2 pending redactions, 2 annotations'), 'Restore');
    // Removing the new work again leaves the kept session as it was, never cleared.
    await saveReviewSession({ ...tab, regions: [], annotations: [] }, deps);
    expect(JSON.parse(map.get(key)!)).toMatchObject({ regions: [{ rect }], annotations: [{ id: 'n1' }] });

    await discardSessionsOf([tab], deps);
    expect(map.has(key)).toBe(false);
    await saveReviewSession(tab, deps);
    expect(map.has(key)).toBe(false);
  });

  it('stores boxes and codes, never the text read under them', async () => {
    const { stored: map, storage } = memoryStorage();
    const { deps } = restoreDeps(storage);
    const regions = [
      { page: 0, rect, text: 'Jane Roe', userCode: 'B6' },
      { page: 1, rect, source: 'ocr', text: '4111 1111 1111 1111', corrected: true, machineText: '4111 1111 1111 1l11' },
      { page: 1, rect, proposalId: 'p1', proposalReason: 'date of birth 01/02/1980' },
    ];
    const hash = await saveReviewSession(work({ regions }), deps);
    const text = map.get(hash!)!;
    for (const secret of ['Jane', '4111', '1980']) expect(text).not.toContain(secret);
    expect(parseReviewSession(text)!.regions).toEqual([
      { page: 0, rect, userCode: 'B6' },
      { page: 1, rect, source: 'ocr', corrected: true, machineText: '' },
      { page: 1, rect, proposalId: 'p1' },
    ]);
  });

  it('ends what a delivery wrote in every session of its source, whichever bytes the tab held, also against a late autosave', async () => {
    const other = { x: 100, y: 100, width: 20, height: 10 };
    const held = await sha(bytes);
    // The file on disk, opened before the tab's bytes changed (a page turned, a form applied).
    const opened = 'd'.repeat(64);
    const elsewhere = 'e'.repeat(64);
    const { stored: map, storage } = memoryStorage({
      [held]: session({
        sourceHash: held,
        regions: [
          { page: 0, rect },
          { page: 0, rect: other },
        ],
        annotations: [note],
      }),
      [opened]: session({ sourceHash: opened, regions: [{ page: 0, rect }], annotations: [note, ink] }),
      [elsewhere]: session({ sourceHash: elsewhere, sourcePath: '/docs/b.pdf', regions: [{ page: 0, rect }] }),
    });
    const { deps } = restoreDeps(storage);
    const work = { boxes: [{ page: 0, rect }], annotationIds: ['n1'], signatureIds: [] };
    await endDeliveredWork({ pdf: { path: '/docs/a.pdf', bytes }, sourceHash: opened }, work, deps);
    expect(JSON.parse(map.get(held)!)).toMatchObject({ regions: [{ page: 0, rect: other }], annotations: [] });
    // Only the delivered annotation goes: the ink was never in the tab, so never in the output.
    expect(JSON.parse(map.get(opened)!)).toMatchObject({ regions: [], annotations: [{ id: 'i1' }] });
    expect(JSON.parse(map.get(elsewhere)!).regions).toHaveLength(1);
    // An autosave of the tab as it was before the delivery stores nothing delivered.
    await deps.store.write(JSON.parse(session({ sourceHash: held, regions: [{ page: 0, rect }] })));
    expect(map.has(held)).toBe(false);
  });

  it.each([
    ['only what the file carries', [note, ink], [note, ink], null],
    [
      'one annotation beyond the file',
      [note, ink],
      [note],
      'Restore your previous review session for this file? (0 pending redactions, 1 annotation, 0 placed signatures)',
    ],
  ] as const)('a session holding %s', async (_, inSession, inFile, question) => {
    const key = await sha(bytes);
    const { storage } = memoryStorage({ [key]: session({ sourceHash: key, regions: [], annotations: inSession }) });
    const { deps, ask } = restoreDeps(storage, { ownAnnotations: async () => inFile.map((a) => ({ ...a })) });
    const offer = await offerSessionRestore({ path: '/docs/a.pdf', bytes }, deps);
    if (question === null) {
      expect(ask).not.toHaveBeenCalled();
      expect(offer.restored).toBeNull();
    } else {
      expect(ask).toHaveBeenCalledWith(question, 'Restore');
      expect(offer.restored?.annotations.map((a) => a.id)).toEqual(['n1', 'i1']);
    }
  });
});

describe('the store queue', () => {
  it('runs writes in order and goes on after a failed one', async () => {
    const order: string[] = [];
    let calls = 0;
    const storage: SessionStorage = {
      read: async () => '',
      list: async () => [],
      write: async (key, contents) => {
        calls++;
        if (calls === 1) {
          await new Promise((r) => setTimeout(r, 0));
          throw new Error('disk full');
        }
        order.push(`${key}:${contents === '' ? 'clear' : 'write'}`);
      },
    };
    const store = new SessionStore(storage);
    const parsed = parseReviewSession(session())!;
    const first = store.write(parsed);
    const second = store.clear(HASH);
    const third = store.write(parsed);
    await expect(first).rejects.toThrow('disk full');
    await second;
    await third;
    expect(order).toEqual([`${HASH}:clear`, `${HASH}:write`]);
  });
});

describe('sessions ended by a save', () => {
  it('clears every session of the saved paths, one written just before included, and keeps the rest', async () => {
    const other = 'b'.repeat(64);
    const kept = 'c'.repeat(64);
    const { stored, storage } = memoryStorage({
      [HASH]: session(),
      [kept]: session({ sourceHash: kept, sourcePath: '/docs/kept.pdf' }),
    });
    const store = new SessionStore(storage);
    // An autosave of the tab's edited bytes, still on its way when the save ends.
    const late = store.write(parseReviewSession(session({ sourceHash: other, sourcePath: '/docs/a.edited.pdf' }))!);
    await store.clearPaths(['/docs/a.pdf', '/docs/a.edited.pdf']);
    await late;
    expect([...stored.keys()]).toEqual([kept]);
  });

  it('stores nothing for a saved path from an autosave that was still hashing when the save ended', async () => {
    const { stored, storage } = memoryStorage();
    const store = new SessionStore(storage);
    let hashed: (hash: string) => void = () => undefined;
    const deps = {
      store,
      sha256: () => new Promise<string>((resolve) => (hashed = resolve)),
      now: () => new Date('2026-01-01T00:00:00Z'),
      log: () => undefined,
    };
    const work = parseReviewSession(session({ sourcePath: '/docs/a.edited.pdf' }))!;
    const doc = { pdf: { path: '/docs/a.edited.pdf', bytes: new Uint8Array([1]) }, ...work, sourceHash: null } as unknown as SessionWork;
    const autosave = saveReviewSession(doc, deps);
    await store.clearPaths(['/docs/a.edited.pdf', '/docs/a.edited.edited.pdf']);
    hashed(HASH);
    await autosave;
    expect([...stored.keys()]).toEqual([]);
    // A later autosave of the same path is stored as usual.
    const next = saveReviewSession(doc, deps);
    hashed(HASH);
    await next;
    expect([...stored.keys()]).toEqual([HASH]);
  });
});
