import { describe, expect, it, vi } from 'vitest';
import { leaveQuestion, mayLeave, unsavedFlag } from './leave';

describe('leaving with pending work', () => {
  it.each([
    ['nothing pending', { active: false, parked: 0 }, { kind: 'none' }],
    ['only the active document', { active: true, parked: 0 }, { kind: 'single' }],
    ['one dirty parked tab, clean active', { active: false, parked: 1 }, { kind: 'discard-all', n: 1 }],
    ['two parked and the active dirty', { active: true, parked: 2 }, { kind: 'discard-all', n: 3 }],
  ])('%s', (_name, count, question) => {
    expect(leaveQuestion(count)).toEqual(question);
  });

  it.each([
    ['nothing pending asks nothing', { active: false, parked: 0 }, null, true],
    ['discarding all lets go', { active: false, parked: 2 }, true, true],
    ['cancelling the several-documents question keeps all', { active: true, parked: 1 }, false, false],
    ['cancelling the single question keeps all', { active: true, parked: 0 }, false, false],
    ['saving or discarding the single document lets go', { active: true, parked: 0 }, true, true],
  ])('%s', async (_name, count, answer, leaves) => {
    const questions = {
      askDiscardAll: vi.fn(async () => answer === true),
      confirmCloseWithSave: vi.fn(async () => answer === true),
    };
    expect(await mayLeave(count, questions)).toBe(leaves);
    const asked = questions.askDiscardAll.mock.calls.length + questions.confirmCloseWithSave.mock.calls.length;
    expect(asked).toBe(answer === null ? 0 : 1);
  });
});

describe('the unsaved flag', () => {
  it('is sent on every change of the answer and only then', () => {
    const send = vi.fn();
    const tell = unsavedFlag(send);
    for (const value of [false, true, true, false, false, true]) tell(value);
    expect(send.mock.calls).toEqual([[true], [false], [true]]);
  });
});
