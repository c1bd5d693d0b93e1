import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeAnswer } from '../testing/fake-bridge';
import { ConnectAiPane } from '../proposals/ConnectAiPane';
import { CERTIFICATE_NOT_REMOVED, REMOVE_KEYS_CONFIRM, SettingsDialog } from './SettingsDialog';
import { alwaysOpenInEdit, useStore } from './stores';

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeBridge();
});

function openSealing(removeAnswer: FakeAnswer, confirmed = true) {
  // The question goes to the shell's own message box.
  const bridge = installFakeBridge({ remove_signing_keys: removeAnswer, 'plugin:dialog|message': () => (confirmed ? 'Ok' : 'Cancel') });
  render(<SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />);
  fireEvent.click(screen.getByRole('tab', { name: 'Sealing' }));
  return { bridge };
}

describe('SettingsDialog', () => {
  it('opens on General with the four panes in order', () => {
    render(<SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />);
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['General', 'Redaction', 'Sealing', 'Connect your AI']);
    expect(screen.getByRole('tablist', { name: 'Settings panes' })).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'General', selected: true })).toBeTruthy();
    const template = screen.getByRole('textbox', { name: 'Output filename template' }) as HTMLInputElement;
    expect(template.placeholder).toBe('{name}.redacted');
    // Nothing typed yet: the field shows the template the Redact bar uses.
    expect(template.value).toBe('{name}.redacted');
  });

  it('stores every keystroke of the template', () => {
    render(<SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />);
    const template = screen.getByRole('textbox', { name: 'Output filename template' });
    fireEvent.change(template, { target: { value: '{name}.x' } });
    expect(localStorage.getItem('veskar.outputNameTemplate')).toBe('{name}.x');
    fireEvent.change(template, { target: { value: '' } });
    expect(localStorage.getItem('veskar.outputNameTemplate')).toBe('');
  });

  it.each([
    ['General', 'Always open PDFs in Edit', 'veskar.alwaysOpenInEdit', true],
    ['Redaction', 'Preserve document metadata', 'veskar.preserveMetadata', false],
    ['Redaction', 'Make scanned pages searchable', 'veskar.searchableOutput', true],
    ['Sealing', 'Timestamp proof by default', 'veskar.anchorProof', false],
  ])('%s: "%s" shows %s and writes %s when toggled', (pane, label, key, initially) => {
    render(<SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />);
    fireEvent.click(screen.getByRole('tab', { name: pane }));
    const box = screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
    expect(box.checked).toBe(initially);
    fireEvent.click(box);
    expect(box.checked).toBe(!initially);
    expect(localStorage.getItem(key)).toBe(String(!initially));
  });

  it('"Always open PDFs in Edit" reaches another component at once', () => {
    function Reader() {
      return <p>edit: {String(useStore(alwaysOpenInEdit))}</p>;
    }
    render(
      <>
        <Reader />
        <SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />
      </>,
    );
    expect(screen.getByText('edit: true')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Always open PDFs in Edit' }));
    expect(screen.getByText('edit: false')).toBeTruthy();
  });

  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(screen.getByTestId('modal-overlay'))],
  ])('closes on %s', (_name, act) => {
    const onClose = vi.fn();
    render(<SettingsDialog onClose={onClose} connectAi={<ConnectAiPane />} />);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('"Connect your AI" has its pane', () => {
    render(<SettingsDialog onClose={() => {}} connectAi={<ConnectAiPane />} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Connect your AI' }));
    expect(screen.getByRole('tabpanel', { name: 'Connect your AI' })).toBeTruthy();
  });
});

describe('removing the signing keys', () => {
  it("asks first with the exact text in the shell's message box; cancel calls nothing", async () => {
    const { bridge } = openSealing(() => ({ seal_key_removed: true, pades_key_removed: true, files_removed: true }), false);
    fireEvent.click(screen.getByRole('button', { name: 'Remove signing keys from this machine' }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|message').map((m) => m.message)).toEqual([REMOVE_KEYS_CONFIRM]));
    expect(REMOVE_KEYS_CONFIRM.startsWith('Remove the signing keys stored on this machine?\n\nThis permanently')).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.callsOf('remove_signing_keys')).toEqual([]);
  });

  const refused = ' \u2014 the desktop keyring refused access. Try again, or unlock your keyring and allow Veskar to use it.';
  it.each([
    [true, true, true, 'Signing keys removed from this machine.'],
    [false, false, true, `Could not remove both keys${refused}`],
    [true, false, true, `Could not remove the PAdES signing key${refused}`],
    [false, true, true, `Could not remove the seal-signing key${refused}`],
    [true, true, false, `Signing keys removed from your keyring. ${CERTIFICATE_NOT_REMOVED}`],
    [false, true, false, `Could not remove the seal-signing key${refused} ${CERTIFICATE_NOT_REMOVED}`],
  ])('seal removed %s, PAdES removed %s, files removed %s: "%s"', async (seal, pades, files, status) => {
    openSealing(() => ({ seal_key_removed: seal, pades_key_removed: pades, files_removed: files }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove signing keys from this machine' }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe(status));
    expect((screen.getByRole('button', { name: 'Remove signing keys from this machine' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failing call shows its error text; the button reads "Removing…" while it runs', async () => {
    let fail: (e: Error) => void = () => {};
    openSealing(() => new Promise((_resolve, reject) => (fail = reject)));
    fireEvent.click(screen.getByRole('button', { name: 'Remove signing keys from this machine' }));
    const busy = (await screen.findByRole('button', { name: 'Removing…' })) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fail(new Error('the keyring is locked'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Could not remove signing keys: the keyring is locked'));
  });
});
