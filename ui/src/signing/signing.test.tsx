import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dirtyDoc, plainDoc } from '../tabs/fixtures';
import type { TabSnapshot } from '../tabs/document';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import {
  readIdentity,
  REMOVE_IDENTITY_QUESTION,
  removeIdentity,
  signDocument,
  signedOutputPath,
  signingFailure,
  stripKeystoreMarker,
  type IdentityState,
  type SignWindow,
} from './signing';
import { SigningPanel } from './SigningPanel';

afterEach(() => removeFakeBridge());

describe('the keystore marker and the output name', () => {
  it.each([
    ['VESKAR_KEYSTORE_ACCESS_DENIED: access denied by the user', 'access denied by the user'],
    ['denied VESKAR_KEYSTORE_ACCESS_DENIED twice VESKAR_KEYSTORE_ACCESS_DENIED: x', 'denied  twice x'],
    ['no marker here', 'no marker here'],
  ])('strips %j', (text, shown) => expect(stripKeystoreMarker(text)).toBe(shown));

  it('shows a signing failure with the marker removed', () => {
    expect(signingFailure(new Error('VESKAR_KEYSTORE_ACCESS_DENIED: access denied by the user'))).toBe('Signing failed: access denied by the user');
    expect(signingFailure(new Error('this PDF is already signed'))).toBe('Signing failed: this PDF is already signed');
  });

  it.each([
    ['/d/Report.PDF', '/d/Report.signed.pdf'],
    ['/d/a.pdf.pdf', '/d/a.pdf.signed.pdf'],
    ['/d/notes', '/d/notes.signed.pdf'],
  ])('names the copy of %s', (source, output) => expect(signedOutputPath(source)).toBe(output));
});

function signWindow(doc: TabSnapshot, imagesOk = true) {
  const seen = { pending: 0, failures: [] as string[], busy: [] as boolean[] };
  const w: SignWindow = {
    doc: () => doc,
    setBusy: (on) => seen.busy.push(on),
    showPending: () => seen.pending++,
    fail: (text) => seen.failures.push(text),
    imagesOverText: async () => imagesOk,
  };
  return { w, seen };
}

describe('signDocument', () => {
  const outcome = { output_path: '/d/Report.signed.pdf', signer_common_name: 'Test Signer', key_algorithm: 'ECDSA P-256', timestamped: false, warnings: [] };

  it('sends the bytes to the path the user approved, without a URL when none is given', async () => {
    const bridge = installFakeBridge({ pick_save_path: () => '/d/Report.signed.pdf', sign_pdf: () => outcome });
    const { w, seen } = signWindow(plainDoc('/d/Report.PDF'));
    expect(await signDocument(w, null)).toEqual(outcome);
    expect(bridge.callsOf('pick_save_path')[0]).toMatchObject({ defaultPath: '/d/Report.signed.pdf', filterName: 'PDF' });
    expect(bridge.callsOf('sign_pdf')[0]).toEqual({ pdf: new Uint8Array([37, 80, 68, 70]), outputPath: '/d/Report.signed.pdf', timestampUrl: null });
    expect(seen.failures).toEqual([]);
  });

  it.each([
    ['regions are pending', dirtyDoc('/d/a.pdf'), true, 1],
    ['the user stops at the image over text', plainDoc('/d/a.pdf'), false, 0],
  ])('sends nothing when %s', async (_, doc, imagesOk, pending) => {
    const bridge = installFakeBridge({ pick_save_path: () => '/d/a.signed.pdf', sign_pdf: () => outcome });
    const { w, seen } = signWindow(doc, imagesOk);
    expect(await signDocument(w, 'https://tsa.example')).toBeNull();
    expect(seen.pending).toBe(pending);
    expect(bridge.calls).toEqual([]);
  });

  it('stops when the save dialog is cancelled, and shows the core refusal without the marker', async () => {
    installFakeBridge({ pick_save_path: () => null, sign_pdf: () => outcome });
    expect(await signDocument(signWindow(plainDoc('/d/a.pdf')).w, null)).toBeNull();
    installFakeBridge({
      pick_save_path: () => '/d/a.signed.pdf',
      sign_pdf: () => {
        throw new Error('VESKAR_KEYSTORE_ACCESS_DENIED: access denied by the user');
      },
    });
    const { w, seen } = signWindow(plainDoc('/d/a.pdf'));
    expect(await signDocument(w, null)).toBeNull();
    expect(seen.failures).toEqual(['Signing failed: access denied by the user']);
    expect(seen.busy.at(-1)).toBe(false);
  });
});

describe('SigningPanel', () => {
  const chain = '-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----';
  const key = '-----BEGIN PRIVATE KEY-----\nMIG\n-----END PRIVATE KEY-----';

  it.each([
    ['succeeds', () => Promise.resolve()],
    ['fails', () => Promise.reject(new Error('bad key'))],
  ])('clears both pasted texts once the import %s', async (_, answer) => {
    const onImport = vi.fn((_c: string, _k: string) =>
      answer().then(
        () => true,
        () => false,
      ),
    );
    render(<SigningPanel identity={{ kind: 'none' }} busy={false} lastResult={null} onImport={onImport} onRemove={() => {}} onSign={() => {}} />);
    const button = screen.getByRole('button', { name: 'Import certificate' });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.change(screen.getByLabelText('Certificate chain (PEM)'), { target: { value: chain } });
    fireEvent.change(screen.getByLabelText('Private key (PKCS#8 PEM)'), { target: { value: key } });
    await act(async () => fireEvent.click(button));
    expect(onImport).toHaveBeenCalledWith(chain, key);
    await waitFor(() => expect(screen.getByLabelText<HTMLTextAreaElement>('Private key (PKCS#8 PEM)').value).toBe(''));
    // A key pasted among the certificates by mistake does not stay on screen either.
    expect(screen.getByLabelText<HTMLTextAreaElement>('Certificate chain (PEM)').value).toBe('');
  });

  it('names the signer, lists warnings and signs without a URL unless the box is checked', () => {
    const onSign = vi.fn();
    const imported = { subject_common_name: null, key_algorithm: 'ECDSA P-384', warnings: ['expires in 10 days'] };
    const { rerender } = render(
      <SigningPanel
        identity={{ kind: 'kept', identity: imported }}
        busy={false}
        lastResult={null}
        onImport={async () => true}
        onRemove={() => {}}
        onSign={onSign}
      />,
    );
    screen.getByText('Signing as (unknown) \u00b7 ECDSA P-384');
    screen.getByText('expires in 10 days');
    const box = screen.getByRole('checkbox', { name: 'Add a trusted timestamp' });
    fireEvent.click(box);
    const url = screen.getByRole('textbox', { name: 'Timestamp server URL' });
    expect((url as HTMLInputElement).value).toMatch(/^https:\/\//);
    fireEvent.change(url, { target: { value: 'http://127.0.0.1:8/tsa' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign & save\u2026' }));
    fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'Sign & save\u2026' }));
    expect(onSign.mock.calls).toEqual([['http://127.0.0.1:8/tsa'], [null]]);

    const result = { output_path: '/d/a.signed.pdf', signer_common_name: 'X', key_algorithm: 'k', timestamped: true, warnings: ['w1'] };
    rerender(
      <SigningPanel
        identity={{ kind: 'kept', identity: { ...imported, subject_common_name: 'Test Signer' } }}
        busy
        lastResult={result}
        onImport={async () => true}
        onRemove={() => {}}
        onSign={onSign}
      />,
    );
    screen.getByText('Signing as Test Signer \u00b7 ECDSA P-384');
    screen.getByRole('button', { name: 'Signing\u2026' });
    screen.getByText('Saved to /d/a.signed.pdf');
    screen.getByText('Timestamped');
    screen.getByText('w1');
  });
});

describe('the identity kept between runs', () => {
  const kept = { subject_common_name: 'Alice Signer', key_algorithm: 'Ecdsa(Secp256r1)', warnings: [] };

  it.each<[string, () => Promise<typeof kept | null>, IdentityState]>([
    ['none imported', async () => null, { kind: 'none' }],
    ['one imported in an earlier run', async () => kept, { kind: 'kept', identity: kept }],
    [
      'a keychain that refuses its key',
      () => Promise.reject(new Error('VESKAR_KEYSTORE_ACCESS_DENIED: access was denied')),
      { kind: 'unreadable', reason: 'Your signing identity could not be read: access was denied' },
    ],
  ])('reads %s', async (_name, read, expected) => expect(await readIdentity(read)).toEqual(expected));

  it.each<[string, boolean, IdentityState, string[]]>([
    ['removes it when the person confirms', true, { kind: 'none' }, ['confirm', 'remove']],
    ['keeps it when the person says no', false, { kind: 'kept', identity: kept }, ['confirm']],
  ])('%s', async (_name, yes, expected, calls) => {
    const seen: string[] = [];
    const state = await removeIdentity(
      {
        confirm: async (q) => {
          seen.push('confirm');
          expect(q).toBe(REMOVE_IDENTITY_QUESTION);
          return yes;
        },
        remove: async () => void seen.push('remove'),
      },
      { kind: 'kept', identity: kept },
    );
    expect(state).toEqual(expected);
    expect(seen).toEqual(calls);
  });

  function panel(identity: IdentityState, onImport = vi.fn(async () => true), onRemove = vi.fn()) {
    render(<SigningPanel identity={identity} busy={false} lastResult={null} onImport={onImport} onRemove={onRemove} onSign={() => {}} />);
    return { onImport, onRemove };
  }

  it('offers Sign & save for a kept identity, and the import form again only to replace it', async () => {
    const { onImport, onRemove } = panel({ kind: 'kept', identity: kept });
    screen.getByRole('button', { name: 'Sign & save\u2026' });
    expect(screen.queryByLabelText('Certificate chain (PEM)')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Remove identity' }));
    expect(onRemove).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Replace identity\u2026' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep the current identity' }));
    screen.getByRole('button', { name: 'Sign & save\u2026' });
    fireEvent.click(screen.getByRole('button', { name: 'Replace identity\u2026' }));
    fireEvent.change(screen.getByLabelText('Certificate chain (PEM)'), { target: { value: 'c' } });
    fireEvent.change(screen.getByLabelText('Private key (PKCS#8 PEM)'), { target: { value: 'k' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import and replace' })));
    expect(onImport).toHaveBeenCalledWith('c', 'k');
    await waitFor(() => screen.getByRole('button', { name: 'Sign & save\u2026' }));
  });

  it.each<[string, IdentityState, string | null, boolean]>([
    ['while it is read', { kind: 'unknown' }, 'Reading your signing identity\u2026', false],
    ['with none kept', { kind: 'none' }, null, false],
    [
      'when its key cannot be read',
      { kind: 'unreadable', reason: 'Your signing identity could not be read: locked' },
      'Your signing identity could not be read: locked',
      true,
    ],
  ])('shows no Sign & save %s', (_name, identity, line, removable) => {
    panel(identity);
    expect(screen.queryByRole('button', { name: 'Sign & save\u2026' })).toBeNull();
    if (line !== null) screen.getByText(line);
    expect(screen.queryByRole('button', { name: 'Remove identity' }) !== null).toBe(removable);
  });
});
