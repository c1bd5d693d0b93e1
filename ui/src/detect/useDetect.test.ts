// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PiiMatch } from './pii';
import { checkThrew, personalInfoPlan, survivorsGate, unexpectedWarning } from './useDetect';

const rect = { x: 1, y: 2, width: 3, height: 4 };
const match = (id: string, label: string, value: string, rects = [rect]): PiiMatch => ({ id, page: 0, label, value, rects });

describe('applying personal info', () => {
  it('makes one region per box with the label as provenance, and counts kept occurrences', () => {
    const first = match('a', 'email', 'jane@example.com');
    const second = match('b', 'email', 'jane@example.com');
    const card = match('c', 'card', '4111 1111 1111 1111', [rect, { ...rect, y: 20 }]);
    const plan = personalInfoPlan(
      [first, second, card],
      [first, card],
      new Map([
        ['a', 'PII'],
        ['c', null],
      ]),
    );
    expect(plan.regions.map((r) => [r.y, r.reason_code])).toEqual([
      [2, 'EMAIL|PII'],
      [2, 'CARD'],
      [20, 'CARD'],
    ]);
    expect(plan.removed).toEqual(['jane@example.com', '4111 1111 1111 1111']);
    expect(plan.kept).toEqual(['jane@example.com']);
  });

  it.each([
    [
      { survivingTargets: [], unexpectedPii: [] },
      { ok: true, gates: ['pii_survivors'] },
    ],
    [
      { survivingTargets: ['a@b.co', '4111'], unexpectedPii: [] },
      { ok: false, reason: '2 of 3 redacted value(s) are STILL present in the output: a@b.co, 4111' },
    ],
  ])('gates on the survivors (%#)', (check, expected) => expect(survivorsGate(check, ['a@b.co', '4111', 'x'])).toEqual(expected));

  it('words a thrown check and the unexpected-data warning', () => {
    expect(checkThrew(new Error('bad xref'))).toBe('could not verify the redacted values were removed (bad xref) \u2014 the output cannot be trusted');
    expect(unexpectedWarning([])).toBeNull();
    const hit = { label: 'phone', value: '0412 345 678', start: 0, end: 12 };
    expect(unexpectedWarning([hit, hit])).toBe(
      "\u26a0 SECURITY WARNING\n\nThe output still contains detectable personal info that wasn't redacted (auto-detect skips rotated/scanned pages \u2014 redact these manually with the Redact tool):\nphone: 0412 345 678\n\nThe redaction you asked for succeeded, but review these before sharing.",
    );
  });
});
