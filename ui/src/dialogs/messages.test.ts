import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { askDiscardAll, askSaveBeforeClose, confirmCloseWithSave, showMessageDialog } from './messages';

afterEach(removeFakeBridge);

function answering(answer: string | null) {
  return installFakeBridge({ 'plugin:dialog|message': () => answer, set_unsaved_state: () => null });
}

describe('showMessageDialog', () => {
  it.each([
    ['no buttons', {}, ['Ok']],
    ['okLabel', { okLabel: 'Close' }, ['Close']],
    ['ok, cancel', { buttons: { ok: 'Go', cancel: 'Stop' } }, ['Go', 'Stop']],
    ['yes, no, cancel', { buttons: { yes: 'A', no: 'B', cancel: 'C' } }, ['A', 'B', 'C']],
  ])('%s → the shell gets the labels in order', async (_name, options, buttons) => {
    const bridge = answering('Ok');
    await showMessageDialog('text', options);
    expect(bridge.callsOf('plugin:dialog|message')).toEqual([{ message: 'text', buttons }]);
  });

  it('a box closed without a button answers Cancel', async () => {
    answering(null);
    await expect(showMessageDialog('text', { title: 'T', kind: 'warning' })).resolves.toBe('Cancel');
  });
});

describe('askSaveBeforeClose', () => {
  it('asks with the texts and buttons of the question', async () => {
    const bridge = answering('Save');
    await askSaveBeforeClose();
    expect(bridge.callsOf('plugin:dialog|message')).toEqual([
      {
        message: 'This document has edits that may not have been saved. Save before closing?',
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: ['Save', 'Discard and Close', 'Cancel'],
      },
    ]);
  });

  it.each([
    ['Yes', 'save'],
    ['Save', 'save'],
    ['No', 'discard'],
    ['Discard and Close', 'discard'],
    ['Cancel', 'cancel'],
    [null, 'cancel'],
    ['Ok', 'cancel'],
  ])('%s means %s', async (answer, choice) => {
    answering(answer);
    await expect(askSaveBeforeClose()).resolves.toBe(choice);
  });
});

describe('confirmCloseWithSave', () => {
  it.each([
    ['Cancel', true, false, false, false],
    [null, true, false, false, false],
    ['Save', false, true, false, false],
    ['Save', true, true, true, true],
    ['Discard and Close', false, false, true, true],
    ['No', false, false, true, true],
  ])('answer %s, save answering %s: saves %s, clears the flag %s, closes %s', async (answer, saved, saves, clears, closes) => {
    const bridge = answering(answer);
    const save = vi.fn(() => Promise.resolve(saved));
    await expect(confirmCloseWithSave(save)).resolves.toBe(closes);
    expect(save).toHaveBeenCalledTimes(saves ? 1 : 0);
    expect(bridge.callsOf('set_unsaved_state')).toEqual(clears ? [{ unsaved: false }] : []);
  });

  it('closes even when the unsaved flag cannot be cleared', async () => {
    installFakeBridge({ 'plugin:dialog|message': () => 'Discard and Close' });
    await expect(confirmCloseWithSave(() => Promise.resolve(true))).resolves.toBe(true);
  });
});

describe('askDiscardAll', () => {
  it('asks with the count in the text', async () => {
    const bridge = answering('Cancel');
    await askDiscardAll(3);
    expect(bridge.callsOf('plugin:dialog|message')).toEqual([
      {
        message:
          '3 open documents have edits that may not have been saved. Save works one document at a time — Cancel, then switch to each tab and save it, or discard them all and close.',
        title: 'Unsaved changes in several documents',
        kind: 'warning',
        buttons: ['Discard All and Close', 'Cancel'],
      },
    ]);
  });

  it.each([
    ['Ok', true],
    ['Discard All and Close', true],
    ['Cancel', false],
    [null, false],
    ['Yes', false],
  ])('%s → %s', async (answer, discard) => {
    const bridge = answering(answer);
    await expect(askDiscardAll(2)).resolves.toBe(discard);
    expect(bridge.callsOf('set_unsaved_state')).toEqual(discard ? [{ unsaved: false }] : []);
  });
});
