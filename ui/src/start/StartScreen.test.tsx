import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { StartScreen } from './StartScreen';

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeBridge();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe('StartScreen', () => {
  it('shows its texts exactly, and each way in calls its handler', async () => {
    installFakeBridge({ list_recent_file_names: () => [] });
    const onOpen = vi.fn();
    const onVerify = vi.fn();
    const onBatch = vi.fn();
    render(<StartScreen onOpen={onOpen} onVerify={onVerify} onBatch={onBatch} />);
    await settle();
    for (const text of ['Drop a PDF or .eml email here', 'or', 'Nothing leaves this machine — redaction, OCR and verification all run locally.'])
      expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open a document' }));
    fireEvent.click(screen.getByRole('button', { name: 'Verify a redacted PDF →' }));
    fireEvent.click(screen.getByRole('button', { name: 'Redact a folder →' }));
    expect([onOpen, onVerify, onBatch].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it('offers no folder run without onBatch', async () => {
    installFakeBridge({ list_recent_file_names: () => [] });
    render(<StartScreen onOpen={() => {}} onVerify={() => {}} />);
    await settle();
    expect(screen.queryByRole('button', { name: 'Redact a folder →' })).toBeNull();
  });

  it('lists the recent files; a click opens the entry by its index', async () => {
    const bridge = installFakeBridge({
      list_recent_file_names: () => ['new.pdf', 'older.eml', 'new.pdf'],
      open_recent_file: () => null,
    });
    render(<StartScreen onOpen={() => {}} onVerify={() => {}} />);
    const list = await screen.findByRole('region', { name: 'RECENT' });
    const entries = list.querySelectorAll('button');
    expect([...entries].map((b) => b.textContent)).toEqual(['new.pdf', 'older.eml', 'new.pdf']);
    fireEvent.click(entries[2] as HTMLButtonElement);
    expect(bridge.callsOf('open_recent_file')).toEqual([{ index: 2 }]);
    expect(bridge.callsOf('list_recent_file_names')).toHaveLength(1);
  });

  it.each([
    ['empty', () => []],
    [
      'failing',
      () => {
        throw new Error('no state directory');
      },
    ],
  ])('shows no list and no error when the list is %s', async (_name, answer) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBridge({ list_recent_file_names: answer });
    render(<StartScreen onOpen={() => {}} onVerify={() => {}} />);
    await settle();
    expect(screen.queryByText('RECENT')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops an answer that arrives after the screen has gone', async () => {
    let answer: (names: string[]) => void = () => {};
    installFakeBridge({ list_recent_file_names: () => new Promise((resolve) => (answer = resolve)) });
    const error = vi.spyOn(console, 'error');
    const { unmount } = render(<StartScreen onOpen={() => {}} onVerify={() => {}} />);
    unmount();
    answer(['late.pdf']);
    await settle();
    expect(screen.queryByText('late.pdf')).toBeNull();
    expect(error).not.toHaveBeenCalled();
  });
});
