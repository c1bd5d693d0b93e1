// @vitest-environment node
import { expect, it } from 'vitest';
import { pendingBlock, type PendingAction } from './pending';

it.each<[number, PendingAction, string, string]>([
  [
    1,
    'print',
    "You have 1 pending redaction that hasn't been applied. Printing now would leak the content under the box \u2014 pending redactions are on-screen only and are NOT removed from the output.",
    'Apply & verify removes the content and checks the result. Then try printing again.',
  ],
  [
    3,
    'extract',
    "You have 3 pending redactions that haven't been applied. Extracting pages now would leak the content under the boxes \u2014 pending redactions are on-screen only and are NOT removed from the output.",
    'Apply & verify removes the content and checks the result. Then try extracting pages again.',
  ],
  [2, 'save', expect.stringContaining('Saving now'), expect.stringContaining('try saving again')],
  [1, 'export', expect.stringContaining('Exporting now'), expect.stringContaining('try exporting again')],
  [1, 'sign', expect.stringContaining('Signing now'), expect.stringContaining('try signing again')],
])('%d pending, %s', (count, action, body, next) => {
  expect(pendingBlock(count, action)).toEqual({ title: 'Apply your redactions first', body, next });
});

it('answers nothing without pending redactions', () => {
  expect(pendingBlock(0, 'save')).toBeNull();
});
