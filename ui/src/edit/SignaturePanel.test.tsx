import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { SignaturePanel, type SignaturePanelProps } from './SignaturePanel';
import { serialiseSignatureLibrary, signatureFontMetrics, type VisibleSignature } from './signatures';
import { DANCING_SCRIPT, fontBytes, pngBytes } from './testPdfs';
import { useSignatureLibrary } from './useSignatureLibrary';

const typed: VisibleSignature = { id: 't1', name: 'Ann', createdAt: '2026-12-16T05:00:00Z', aspect: 0.3, kind: 'typed', text: 'Ann', color: 'black' };
const loadMetrics = async () => signatureFontMetrics(fontBytes(DANCING_SCRIPT));

function setup(props: Partial<SignaturePanelProps> = {}) {
  const all: SignaturePanelProps = {
    saved: [],
    onSavedChange: vi.fn(),
    armedId: null,
    onArm: vi.fn(),
    widthPt: 180,
    onWidthPt: vi.fn(),
    remember: false,
    onRemember: vi.fn(),
    loadMetrics,
    ...props,
  };
  render(<SignaturePanel {...all} />);
  return all;
}

describe('SignaturePanel', () => {
  it('opens on Type when the library is empty and refuses names the font cannot write', async () => {
    const props = setup();
    expect(screen.getByText('Add a visible signature — not a certified/PAdES signature.')).toBeTruthy();
    expect(screen.getByText('Pick or create a signature, then click the page.')).toBeTruthy();
    const field = screen.getByPlaceholderText('Type your name…');
    const create = () => screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    expect(create().disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'Zoë ✓' } });
    expect(screen.getByText('Some characters aren’t supported yet (Latin names only).')).toBeTruthy();
    expect(create().disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' Zoë ' } });
    fireEvent.click(create());
    await waitFor(() => expect(props.onSavedChange).toHaveBeenCalled());
    const [list] = (props.onSavedChange as ReturnType<typeof vi.fn>).mock.calls[0]! as [VisibleSignature[]];
    expect(list).toEqual([expect.objectContaining({ kind: 'typed', name: 'Zoë', text: 'Zoë' })]);
    expect(props.onArm).toHaveBeenCalledWith(list[0]!.id);
  });

  it('refuses a drawing with no height and takes one with an extent', () => {
    const props = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    const pad = screen.getByLabelText('Signature drawing pad');
    fireEvent.pointerDown(pad, { clientX: 10, clientY: 50, pointerId: 1 });
    fireEvent.pointerMove(pad, { clientX: 200, clientY: 50, pointerId: 1 });
    fireEvent.pointerUp(pad, { pointerId: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByRole('alert').textContent).toBe('Draw a signature first.');
    fireEvent.pointerDown(pad, { clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(pad, { clientX: 110, clientY: 60, pointerId: 1 });
    fireEvent.pointerUp(pad, { pointerId: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(props.onSavedChange).toHaveBeenCalledWith([expect.objectContaining({ kind: 'drawn', name: 'Drawn signature' })]);
  });

  it('makes an image signature from the picked file', async () => {
    const props = setup({ pick: async () => ({ bytes: pngBytes(20, 10, () => [0, 0, 0, 0]), mime: 'image/png' }) });
    fireEvent.click(screen.getByRole('button', { name: 'Image' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose PNG/JPEG…' }));
    await waitFor(() => expect(props.onSavedChange).toHaveBeenCalledWith([expect.objectContaining({ kind: 'image', aspect: 0.5 })]));
  });

  it('arms, disarms and deleting the armed one disarms it', () => {
    const props = setup({ saved: [typed], armedId: 't1' });
    expect(screen.getByText('Click the page to place it.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Type your name…')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Use signature Ann' }));
    expect(props.onArm).toHaveBeenLastCalledWith(null);
    fireEvent.click(screen.getByRole('button', { name: 'Delete signature Ann' }));
    expect(props.onSavedChange).toHaveBeenCalledWith([]);
    expect(props.onArm).toHaveBeenLastCalledWith(null);
  });
});

function LibraryPanel() {
  const lib = useSignatureLibrary();
  return (
    <SignaturePanel
      saved={lib.saved}
      onSavedChange={lib.setSaved}
      armedId={null}
      onArm={() => {}}
      widthPt={180}
      onWidthPt={() => {}}
      remember={lib.remember}
      onRemember={lib.setRemember}
      storageError={lib.error}
      loadMetrics={loadMetrics}
    />
  );
}

describe('the remembered library', () => {
  afterEach(removeFakeBridge);

  function storedLibrary(initial: string, failWrites = false) {
    let stored = initial;
    const bridge = installFakeBridge({
      read_signatures: () => stored,
      write_signatures: (args) => {
        if (failWrites) throw new Error('disk full');
        stored = String(args.contents);
        return null;
      },
    });
    return { bridge, stored: () => stored };
  }

  it('starts remembering when signatures are stored; turned off, a restart shows none', async () => {
    const store = storedLibrary(serialiseSignatureLibrary([typed]));
    const first = render(<LibraryPanel />);
    await screen.findByRole('button', { name: 'Use signature Ann' });
    const box = screen.getByRole('checkbox', { name: 'Remember on this device' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(() => expect(store.stored()).toBe('{"v":1,"signatures":[]}'));
    first.unmount();

    render(<LibraryPanel />);
    await waitFor(() => expect(store.bridge.callsOf('read_signatures')).toHaveLength(2));
    await act(async () => {});
    expect(screen.queryByRole('button', { name: /Use signature/ })).toBeNull();
    expect((screen.getByRole('checkbox', { name: 'Remember on this device' }) as HTMLInputElement).checked).toBe(false);
  });

  it('shows a failed write', async () => {
    storedLibrary(serialiseSignatureLibrary([typed]), true);
    render(<LibraryPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete signature Ann' }));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't save signatures: disk full");
  });
});
