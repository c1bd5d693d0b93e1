import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeAnswer } from '../testing/fake-bridge';
import { AboutDialog } from './AboutDialog';
import { UpdateBar } from './UpdateBar';
import { LiveStatusLine, useLiveStatus } from '../app/liveStatus';
import { REMINDER_KEY } from './updates';
import { REMINDER_TEXT, useUpdates } from './useUpdates';

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

function Window({ onRestart = () => {}, about = false }: { onRestart?: () => void; about?: boolean }) {
  const status = useLiveStatus();
  const updates = useUpdates(status.announce);
  return (
    <>
      <LiveStatusLine status={status} />
      <UpdateBar updates={updates} onRestart={onRestart} />
      {about && <AboutDialog updates={updates} onRestart={onRestart} onNotices={() => {}} onClose={() => {}} />}
    </>
  );
}

const bar = () => screen.getByRole('region', { name: 'Update notice' });
const heard = () => document.querySelector('[aria-live="polite"]')?.textContent;
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

async function startWithReminder(answers: Record<string, FakeAnswer>, props: Parameters<typeof Window>[0] = {}) {
  vi.useFakeTimers();
  const bridge = installFakeBridge({ 'plugin:app|version': () => '5.0.1', ...answers });
  render(<Window {...props} />);
  await act(() => vi.advanceTimersByTimeAsync(3999));
  expect(screen.queryByRole('region', { name: 'Update notice' })).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(1));
  return bridge;
}

describe('the update bar', () => {
  it('reminds 4 seconds after start, once per two weeks, and checks only when asked', async () => {
    const bridge = await startWithReminder({ 'plugin:updater|check': () => null });
    expect(bar().textContent).toContain('Veskar doesn’t phone home, so it never checks for updates on its own. You have to check yourself.');
    expect(heard()).toBe(REMINDER_TEXT);
    expect(Number(localStorage.getItem(REMINDER_KEY))).toBe(Date.now());
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);
    fireEvent.click(within(bar()).getByRole('button', { name: 'Check for updates' }));
    expect(bar().textContent).toBe('Checking for updates…');
    await flush();
    expect(bar().textContent).toBe('Veskar is up to date.dismiss');
    expect(heard()).toBe('Veskar is up to date.');
    fireEvent.click(within(bar()).getByRole('button', { name: 'dismiss' }));
    expect(screen.queryByRole('region', { name: 'Update notice' })).toBeNull();
  });

  it('shows no reminder within two weeks of the last', async () => {
    vi.useFakeTimers();
    localStorage.setItem(REMINDER_KEY, String(Date.now() - 1000));
    installFakeBridge({});
    render(<Window />);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.queryByRole('region', { name: 'Update notice' })).toBeNull();
  });

  it.each([
    [
      'a failed check',
      () => Promise.reject(new Error('offline')),
      'Couldn’t check for updates — you can download the latest version manually.Download manually ↗dismiss',
      'Couldn’t check for updates.',
    ],
    ['an empty version', () => ({ rid: 1, version: '', body: '' }), 'Veskar is up to date.dismiss', 'Veskar is up to date.'],
  ])('after %s', async (_, check, text, announced) => {
    await startWithReminder({ 'plugin:updater|check': check as FakeAnswer });
    fireEvent.click(within(bar()).getByRole('button', { name: 'Check for updates' }));
    await flush();
    expect(bar().textContent).toBe(text);
    expect(heard()).toBe(announced);
  });

  it('downloads with percentages, installs and restarts through the window', async () => {
    let finish: (ok: boolean) => void = () => {};
    const onRestart = vi.fn();
    const bridge = await startWithReminder(
      {
        'plugin:updater|check': () => ({ rid: 7, version: '5.1.0', body: 'notes' }),
        'plugin:updater|download_and_install': () =>
          new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve(null) : reject(new Error('bad signature'))))),
      },
      { onRestart },
    );
    fireEvent.click(within(bar()).getByRole('button', { name: 'Check for updates' }));
    await flush();
    expect(bar().textContent).toBe('Veskar 5.1.0 is available.Update nowDownload manually ↗later');
    expect(heard()).toBe('Veskar 5.1.0 is available');
    fireEvent.click(within(bar()).getByRole('button', { name: 'Update now' }));
    await flush();
    expect(bar().textContent).toBe('Downloading update…');
    act(() => bridge.emit('update-progress', { event: 'Started', data: { contentLength: 1000 } }));
    act(() => bridge.emit('update-progress', { event: 'Progress', data: { chunkLength: 400 } }));
    expect(bar().textContent).toBe('Downloading update… 40%');
    act(() => bridge.emit('update-progress', { event: 'Progress', data: { chunkLength: 700 } }));
    expect(bar().textContent).toBe('Downloading update… 100%');
    finish(true);
    await flush();
    expect(bar().textContent).toBe('Update installed.Restart to finish');
    fireEvent.click(within(bar()).getByRole('button', { name: 'Restart to finish' }));
    expect(onRestart).toHaveBeenCalledTimes(1);
  });

  it('says so when the update cannot be installed, and About offers no second download meanwhile', async () => {
    let finish: (ok: boolean) => void = () => {};
    await startWithReminder(
      {
        'plugin:updater|check': () => ({ rid: 7, version: '5.1.0', body: '' }),
        'plugin:updater|download_and_install': () =>
          new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve(null) : reject(new Error('bad signature'))))),
      },
      { about: true },
    );
    fireEvent.click(within(bar()).getByRole('button', { name: 'Check for updates' }));
    await flush();
    fireEvent.click(within(bar()).getByRole('button', { name: 'Update now' }));
    await flush();
    const about = screen.getByRole('dialog', { name: 'About Veskar' });
    expect((within(about).getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(true);
    finish(false);
    await flush();
    expect(bar().textContent).toBe('Couldn’t install the update from here — you can download it manually instead.Download manually ↗later');
    expect((within(about).getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('About', () => {
  it('keeps Send disabled until the version is known and while fields are blank', async () => {
    let version: (v: string) => void = () => {};
    installFakeBridge({ 'plugin:app|version': () => new Promise((resolve) => (version = resolve)) });
    render(<AboutDialog updates={{ downloading: false, install: vi.fn() } as never} onRestart={() => {}} onNotices={() => {}} onClose={() => {}} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Subject' }), { target: { value: 'Hi' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'There' } });
    expect(screen.getByText('… (Send is disabled until this loads)')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => version('5.0.1'));
    expect(screen.getByText(/^Version 5\.0\.1 \(/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
