import { describe, expect, it } from 'vitest';
import type { Proposal, ProposalRegion } from '../bridge/proposals';
import type { PendingRegion } from '../find/reasonCodes';
import { acceptable, ALL_REMOVED_NOTE, HINTS, hintFor, outcomeOf, proposalRegions, proposalSummary, reasonLabel, unplaceableNote, verdictOf } from './model';

const box = (page: number, reason?: string, width = 10): ProposalRegion => ({
  page,
  x: 1,
  y: 2,
  width,
  height: 5,
  ...(reason === undefined ? {} : { reason }),
});
const proposal = (id: string, fields: Partial<Proposal> = {}): Proposal => ({
  id,
  created_at: '2026-01-01T10:00:00Z',
  client: { name: 'Claude' },
  tool: 'redact_regions',
  pdfPath: '/docs/a.pdf',
  ...fields,
});

describe('proposalSummary and the reason label', () => {
  it.each([
    ['pages 3, 1 and 3', { regions: [box(2), box(0), box(2)] }, '3 regions on pp. 1\u20133'],
    ['one region', { regions: [box(4)] }, '1 region on p. 5'],
    ['two regions on one page', { regions: [box(0), box(0)] }, '2 regions on p. 1'],
    ['kinds', { kinds: ['email', 'phone'] }, 'find and remove: email, phone'],
    ['by entity, no kinds', { tool: 'redact_by_entity' }, 'find and remove every detected kind'],
    ['by entity with kinds', { tool: 'redact_by_entity', kinds: ['name'] }, 'find and remove: name'],
    ['nothing', {}, 'no regions given'],
    ['empty region list', { regions: [] }, 'no regions given'],
  ] as const)('summarises %s', (_, fields, text) => {
    expect(proposalSummary(proposal('p', fields as Partial<Proposal>))).toBe(text);
  });

  it.each([
    ['by entity with kinds', { tool: 'redact_by_entity', kinds: ['email', 'iban'] }, 'email, iban'],
    ['by entity without kinds', { tool: 'redact_by_entity' }, 'all kinds'],
    ['one reason, repeated and padded', { regions: [box(0, 'name'), box(1, ' name ')] }, 'name'],
    ['several reasons', { regions: [box(0, 'name'), box(1, 'phone'), box(1, '')] }, '2 reasons'],
    ['no reasons', { regions: [box(0), box(0, '  ')] }, null],
  ] as const)('labels %s', (_, fields, label) => {
    expect(reasonLabel(proposal('p', fields as Partial<Proposal>))).toBe(label);
  });
});

describe('proposalRegions', () => {
  it('drops boxes the engine cannot place and cuts long reasons', () => {
    const p = proposal('a', {
      regions: [box(0, 'x'.repeat(300)), box(0, undefined, 0), box(-1), box(1.5), box(3), box(2, '  why  ')],
    });
    const added = proposalRegions([p], [], 3);
    expect(added.map((r) => r.page)).toEqual([0, 2]);
    expect(added[0]!.proposalReason).toHaveLength(200);
    expect(added[1]).toEqual({ page: 2, rect: { x: 1, y: 2, width: 10, height: 5 }, proposalId: 'a', proposalReason: 'why' });
  });

  it('adds a proposal once, however often it is shown', () => {
    const p = proposal('a', { regions: [box(0)] });
    const first = proposalRegions([p, p], [], 1);
    expect(first).toHaveLength(1);
    expect(proposalRegions([p], first, 1)).toEqual([]);
  });
});

describe('the hint', () => {
  const open = '/docs/a.pdf';
  it.each([
    ['a selected proposal for the open document', [proposal('a', { regions: [box(0)] })], open, HINTS.accept],
    ['no document open', [proposal('a', { regions: [box(0)] })], null, HINTS.open],
    ['a find-and-remove proposal', [proposal('a', { tool: 'redact_by_entity' })], open, HINTS.findAndRemove],
    ['another document', [proposal('a', { regions: [box(0)], pdfPath: '/docs/b.pdf' })], open, HINTS.select],
    ['a proposal whose only box lies past the last page', [proposal('a', { regions: [box(4)] })], open, HINTS.select],
  ] as const)('with %s', (_, selected, path, hint) => {
    expect(hintFor(selected, path, 2)).toBe(hint);
  });
});

describe('boxes the document cannot hold', () => {
  const open = '/docs/a.pdf';
  it.each([
    ['every box on a page it has', [box(0), box(1)], true, null],
    ['its only box on page 5 of 2', [box(4)], false, 'Its box cannot be placed: this document has 2 pages, no page 5.'],
    [
      'two of three boxes past the end',
      [box(0), box(2), box(3)],
      false,
      '2 of its 3 boxes cannot be placed: this document has 2 pages, no page 3, 4. It cannot be accepted for its other boxes alone.',
    ],
    [
      'a box without area',
      [
        { ...box(0), width: 0 },
        { ...box(1), width: 0 },
      ],
      false,
      'None of its 2 boxes can be placed: they have no area or no page.',
    ],
  ] as const)('%s', (_, regions, accepted, note) => {
    const p = proposal('a', { regions: [...regions] });
    expect(acceptable([p], open, 2).length > 0).toBe(accepted);
    expect(unplaceableNote(p, 2)).toBe(note);
  });

  it('accepts nothing while the page count is unknown', () => {
    expect(acceptable([proposal('a', { regions: [box(0)] })], open, null)).toEqual([]);
  });
});

describe('recording an accepted proposal', () => {
  const region = (proposalId: string): PendingRegion => ({ page: 0, rect: { x: 0, y: 0, width: 1, height: 1 }, proposalId });
  it.each([
    ['never shown, its boxes added', [region('a'), region('a')], undefined, { status: 'applied', note: null }],
    ['shown, every box kept', [region('a'), region('a')], 2, { status: 'applied', note: null }],
    [
      'shown, one of three deleted',
      [region('a'), region('a'), region('b')],
      3,
      { status: 'applied', note: 'the person removed 1 of 3 proposed boxes before applying' },
    ],
    ['shown, every box deleted', [region('b')], 2, { status: 'rejected', note: ALL_REMOVED_NOTE }],
  ] as const)('%s', (_, applied, shown, outcome) => {
    expect(outcomeOf('a', applied, shown)).toEqual(outcome);
  });

  it('names boxes that could not be placed, never as removed by the person', () => {
    expect(outcomeOf('a', [region('a')], 1, 2)).toEqual({
      status: 'applied',
      note: '2 of 3 proposed boxes lay on a page the document lacks and were not applied',
    });
    expect(outcomeOf('a', [], 0, 1).note).not.toBe(ALL_REMOVED_NOTE);
  });

  it('takes the sealed report\u2019s verdict, else pass or fail', () => {
    expect(verdictOf({ all_passed: true, audit_v2_view: { state: 'safe_to_send' } })).toBe('safe_to_send');
    expect(verdictOf({ all_passed: true, audit_v2_view: null })).toBe('pass');
    expect(verdictOf({ all_passed: false })).toBe('fail');
  });
});
