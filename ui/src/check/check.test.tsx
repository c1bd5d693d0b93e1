import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CheckResultView } from '../bridge/check';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { checkPdfOnce } from './checkOnce';
import { CheckScreen } from './CheckScreen';
import { checkLook, sectionsFor, type Look, type SectionKey } from './look';
import { BackgroundCheckStrip, type BackgroundCheck } from './strip';

const note = (text: string) => [{ text }];
const full: CheckResultView = {
  state: 'needs_review',
  blocking: true,
  summary: 'Hidden text found.',
  checked: note('c'),
  notChecked: note('n'),
  problems: note('p'),
  review: note('r'),
  information: note('i'),
  decisions: note('d'),
  reasons: note('w'),
};

afterEach(() => removeFakeBridge());

describe('looks and sections', () => {
  it.each([
    ['safe_to_send', false, 'safe'],
    ['needs_review', true, 'blocking'],
    ['needs_review', false, 'review'],
    ['cannot_verify', false, 'cannot'],
    ['unknown', false, 'cannot'],
    ['', true, 'cannot'],
  ] as const)('state %s, blocking %s → %s', (state, blocking, look) => {
    expect(checkLook({ state, blocking })).toBe(look);
  });

  it.each<[Look, CheckResultView, SectionKey[]]>([
    ['safe', full, ['checked', 'notChecked', 'information', 'decisions']],
    ['blocking', full, ['problems', 'review', 'notChecked', 'information', 'decisions']],
    ['blocking', { ...full, reasons: [] }, ['problems', 'review', 'information', 'decisions']],
    ['review', full, ['review', 'checked', 'notChecked', 'information', 'decisions']],
    ['cannot', full, ['reasons', 'checked', 'notChecked', 'information', 'decisions']],
    ['cannot', { state: 'x', checked: 'not a list', information: [] } as unknown as CheckResultView, []],
  ])('%s shows its sections in order, empty or malformed ones left out', (look, result, keys) => {
    expect(sectionsFor(look, result)).toEqual(keys);
  });
});

describe('checkPdfOnce', () => {
  it('shares one request per path while it runs; a later call checks again, after a failure too', async () => {
    const answers: Array<(v: CheckResultView) => void> = [];
    const fails: Array<(e: Error) => void> = [];
    const run = vi.fn(
      () =>
        new Promise<CheckResultView>((resolve, reject) => {
          answers.push(resolve);
          fails.push(reject);
        }),
    );
    const first = checkPdfOnce('/d/a.pdf', run);
    const second = checkPdfOnce('/d/a.pdf', run);
    const other = checkPdfOnce('/d/b.pdf', run);
    expect(first).toBe(second);
    expect(run).toHaveBeenCalledTimes(2);
    answers[0]!({ state: 'safe_to_send' });
    await first;
    fails[1]!(new Error('x'));
    await expect(other).rejects.toThrow('x');
    const again = [checkPdfOnce('/d/a.pdf', run), checkPdfOnce('/d/b.pdf', run)];
    expect(run).toHaveBeenCalledTimes(4);
    // Answered, so that no check stays in flight for whatever runs next.
    answers[2]!({ state: 'safe_to_send' });
    answers[3]!({ state: 'safe_to_send' });
    await Promise.all(again);
  });
});

function deferredCheck() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: Error) => void;
  const answer = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const bridge = installFakeBridge({
    check_pdf: () => answer,
    cancel_check: () => null,
    save_check_report: ({ kind }) => {
      if (kind === 'report') throw new Error('the file changed since it was checked');
      return `/d/a.pdf.veskar-check.json`;
    },
    'plugin:event|listen': () => 1,
  });
  return { bridge, resolve, reject };
}

// Checks in flight are shared window-wide: every screen gets a folder of its own.
let screens = 0;
let path = '';
function screenFor(props: Partial<Parameters<typeof CheckScreen>[0]> = {}) {
  const handlers = { onResult: vi.fn(), onOpenInEdit: vi.fn(), onCheckAnother: vi.fn() };
  screens += 1;
  path = `/d${screens}/a.pdf`;
  render(<CheckScreen path={path} isApple={false} {...handlers} {...props} />);
  return handlers;
}

const banner = () => screen.getByTestId('check-banner');
const buttonsOf = () => [...banner().querySelectorAll('button')].map((b) => b.textContent);

describe('CheckScreen', () => {
  it('runs: progress, status bar, then the verdict with its sections, buttons and status', async () => {
    const { bridge, resolve } = deferredCheck();
    const { onResult } = screenFor();
    expect(banner().dataset.look).toBe('running');
    expect(screen.getByRole('status').textContent).toContain('Nothing is written to disk during a check.');
    expect(screen.getByTestId('check-status').textContent).toBe('Check runs on this PC only · no file leaves your device');
    await waitFor(() => expect(bridge.callsOf('check_pdf')).toEqual([{ path }]));
    act(() =>
      bridge.emit('check-progress', {
        done: 1,
        total: 3,
        steps: [
          { label: 'Structure', state: 'done' },
          { label: 'Text', state: 'running' },
          { label: 'Images', state: 'odd' },
        ],
      }),
    );
    expect(screen.getByText('1 of 3 checks done. Nothing is written to disk during a check.')).toBeTruthy();
    const steps = [...document.querySelectorAll('#check-section-progress [data-step-state]')];
    expect(steps.map((s) => s.getAttribute('data-step-state'))).toEqual(['done', 'running', 'pending']);
    const result = { ...full, sha256: 'a'.repeat(64), checkedAt: 'later', veskarVersion: '5.0.1', pagesTotal: 1, sizeBytes: 1536, producer: 'Writer' };
    await act(async () => resolve(result));
    expect(onResult).toHaveBeenCalledWith(result);
    expect(banner().dataset.look).toBe('blocking');
    expect(screen.getByRole('heading', { name: 'Needs Review — problems found' })).toBeTruthy();
    expect(buttonsOf()).toEqual(['Open in Edit to fix', 'Save report…']);
    expect([...document.querySelectorAll('[data-section]')].map((s) => s.id)).toEqual([
      'check-section-problems',
      'check-section-review',
      'check-section-notChecked',
      'check-section-information',
      'check-section-decisions',
    ]);
    expect(screen.getByTestId('check-status').textContent).toBe('Checked later · Veskar 5.0.1 · sha256 aaaaaaaa…aaaaaaaa');
    expect(screen.getByText('a.pdf · 1 page · 2 KB · from Writer')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save report…' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not save: the file changed since it was checked');
  });

  it.each([
    ['safe_to_send', ['Save sealed report…', 'Save certificate…', 'Open in Edit'], 'Checked'],
    ['needs_review', ['Open in Edit', 'Save report…'], 'Checked'],
    ['unknown', ['Open in Edit', 'Check another…'], 'Nothing was written · sha256 '],
  ])('a given %s result shows at once with its buttons', async (state, buttons, status) => {
    deferredCheck();
    const { onOpenInEdit, onCheckAnother } = screenFor({ result: { state, sha256: '', checkedAt: '', veskarVersion: '' } });
    expect(buttonsOf()).toEqual(buttons);
    expect(screen.getByTestId('check-status').textContent!.startsWith(status)).toBe(true);
    fireEvent.click(screen.getAllByRole('button', { name: buttons.includes('Open in Edit') ? 'Open in Edit' : 'Open in Edit to fix' })[0]!);
    expect(onOpenInEdit).toHaveBeenCalledWith(path);
    fireEvent.click(screen.getAllByRole('button', { name: 'Check another…' })[0]!);
    expect(onCheckAnother).toHaveBeenCalled();
  });

  it('a safe result saves a sealed report and names the saved file', async () => {
    const { bridge } = deferredCheck();
    screenFor({ result: { state: 'safe_to_send' } });
    expect(screen.getByText('The sealed report is a separate file next to the original. The original is never changed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save sealed report…' }));
    await screen.findByText('Saved a.pdf.veskar-check.json');
    expect(bridge.callsOf('save_check_report')).toEqual([{ path, kind: 'sealed_report' }]);
  });

  it.each([
    [
      'Cancel pressed, then the answer arrives: it is ignored',
      true,
      (c: ReturnType<typeof deferredCheck>) => c.resolve(full),
      'Check cancelled',
      'Nothing was written.',
    ],
    [
      'Cancel pressed, then the core fails',
      true,
      (c: ReturnType<typeof deferredCheck>) => c.reject(new Error('boom')),
      'Check cancelled',
      'Nothing was written.',
    ],
    [
      'a cancel from elsewhere',
      false,
      (c: ReturnType<typeof deferredCheck>) => c.reject(new Error('Check cancelled')),
      'Check cancelled',
      'Nothing was written.',
    ],
    ['a failure', false, (c: ReturnType<typeof deferredCheck>) => c.reject(new Error('not a PDF')), 'Check could not run', 'not a PDF'],
  ])('%s', async (_name, pressCancel, settle, title, line) => {
    const check = deferredCheck();
    const { onResult } = screenFor();
    await waitFor(() => expect(check.bridge.callsOf('check_pdf')).toHaveLength(1));
    if (pressCancel) {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(check.bridge.callsOf('cancel_check')).toHaveLength(1);
    }
    await act(async () => settle(check));
    expect(banner().dataset.look).toBe('error');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(screen.getByText(line)).toBeTruthy();
    expect(buttonsOf()).toEqual(['Open in Edit', 'Check another…']);
    expect(screen.getByTestId('check-status').textContent).toBe('Nothing was written');
    expect(onResult).not.toHaveBeenCalled();
  });

  it('"Always open in Edit" follows and writes the stored setting', () => {
    deferredCheck();
    window.localStorage.setItem('veskar.alwaysOpenInEdit', 'false');
    screenFor({ result: { state: 'safe_to_send' } });
    const box = screen.getByRole('checkbox', { name: 'Always open in Edit' }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    fireEvent.click(box);
    expect(window.localStorage.getItem('veskar.alwaysOpenInEdit')).toBe('true');
    expect(box.checked).toBe(true);
  });
});

describe('BackgroundCheckStrip', () => {
  it.each<[string, BackgroundCheck, string, string, string[]]>([
    ['running', { phase: 'running', result: null, dismissed: false }, 'running', 'Checking…', []],
    [
      'safe',
      { phase: 'done', result: { state: 'safe_to_send', summary: 'All clear.' }, dismissed: false },
      'safe',
      'Safe to Send',
      ['Show details', 'Dismiss'],
    ],
    [
      'blocking',
      { phase: 'done', result: { state: 'needs_review', blocking: true, summary: 's' }, dismissed: false },
      'blocking',
      'Needs Review — problems found',
      ['Show problems'],
    ],
    ['error', { phase: 'error', result: null, dismissed: false }, 'cannot', 'Cannot Verify', ['Show details', 'Dismiss']],
  ])('%s', (_name, entry, look, title, buttons) => {
    const onShowDetails = vi.fn();
    const onDismiss = vi.fn();
    render(<BackgroundCheckStrip entry={entry} onShowDetails={onShowDetails} onDismiss={onDismiss} />);
    expect(screen.getByTestId('editor-check-banner').dataset.look).toBe(look);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent)).toEqual(buttons);
    if (entry.phase === 'running')
      expect(
        screen.getByText('Opened straight in Edit. The check is running; its result appears here. Nothing is written to disk during a check.'),
      ).toBeTruthy();
    if (entry.phase === 'error') expect(screen.getByText('Check could not run. Nothing was written.')).toBeTruthy();
  });
});
