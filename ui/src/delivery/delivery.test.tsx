// Apply & verify in the window, against a recording bridge.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { plainDoc } from '../tabs/fixtures';
import { noTabs, openInNewTab } from '../tabs/tabs';
import type { PendingRegion } from '../find/reasonCodes';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { summaryOf } from './fixtures';
import { REMINDER_KEY } from '../about/updates';

vi.mock('../bridge/pdf', () => ({
  openPdf: async () => ({
    numPages: 1,
    getPage: async () => ({
      getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
      render: () => ({ promise: Promise.resolve(), cancel() {} }),
    }),
    getOutline: async () => null,
    destroy: async () => undefined,
  }),
}));

// What a box of the delivery covered is read from its input by pdf.js, which
// this window has not got: the name stands in for that text.
vi.mock('../find/removedText', async (original) => ({
  ...(await original<typeof import('../find/removedText')>()),
  findRemovedText: async (_region: number, pages: readonly number[], source: { fill(query: string, page: number): void }) => {
    source.fill('Alice Smith', pages[0] ?? 0);
    return null;
  },
}));

const { App } = await import('../app/App');

const published = [37, 80, 68, 70, 45, 49];

function start(regions: PendingRegion[], sidecar: () => unknown = () => null, committed = summaryOf({ warnings: ['the anchor server did not answer'] })) {
  // A reminder shown now would bring a second "dismiss" button beside the result panel's.
  localStorage.setItem(REMINDER_KEY, String(Date.now()));
  const bridge = installFakeBridge({
    list_recent_file_names: () => [],
    take_pending_open_paths: () => [],
    set_unsaved_state: () => null,
    menu_sync: () => null,
    'plugin:dialog|message': () => 'Ok',
    pick_save_path: () => '/out/a.redacted.pdf',
    redact_pdf: () => ({ delivery_id: 'd-1', summary: summaryOf() }),
    pending_delivery_bytes: () => published,
    commit_delivery: () => committed,
    abort_delivery: () => null,
    open_output_sidecar: sidecar,
  });
  const doc = { ...plainDoc('/docs/a.pdf'), regions };
  render(<App initialTabs={openInNewTab(noTabs, doc).state} />);
  return bridge;
}

async function apply() {
  fireEvent.click(await screen.findByRole('button', { name: /redactions? pending/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Apply & verify' }));
}

afterEach(removeFakeBridge);

describe('Apply & verify in the window', () => {
  it('commits the marked regions with no gates and shows the published output and its result', async () => {
    const bridge = start([{ page: 0, rect: { x: 10, y: 20, width: 30, height: 40 } }], () => {
      throw new Error('no viewer');
    });
    await apply();
    await screen.findByText('Redaction verified & sealed \u2713 1 region(s), metadata scrubbed.');
    expect(bridge.callsOf('redact_pdf')[0]).toMatchObject({
      outputPath: '/out/a.redacted.pdf',
      sourceFilename: 'a.pdf',
      regions: [{ page: 0, x: 10, y: 20, width: 30, height: 40, reason_code: 'MANUAL' }],
      drawBox: true,
      encryptPassword: null,
    });
    expect(bridge.callsOf('commit_delivery')).toEqual([{ deliveryId: 'd-1', gates: [], refuseIfExists: false }]);
    expect(screen.getByText('\u26a0 the anchor server did not answer')).toBeTruthy();
    expect(screen.getAllByText('a.redacted.pdf').length).toBeGreaterThan(0);
    expect(screen.queryByRole('button', { name: /redactions? pending/ })).toBeNull();
    // The output is on disk, sealed: nothing is unsaved, so neither closing nor quitting asks,
    // and the step back to the marked original is still there.
    expect(screen.queryByRole('tab', { name: /unsaved edits/ })).toBeNull();
    // The flag is sent once the tab's state has settled after the render.
    await waitFor(() => expect(bridge.callsOf('set_unsaved_state').at(-1)).toEqual({ unsaved: false }));
    expect(screen.getByRole('button', { name: 'Undo' }).hasAttribute('disabled')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Open report' }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|message').map((m) => m.message)).toEqual(['Open report: no viewer']));
    expect(bridge.callsOf('open_output_sidecar')).toEqual([{ path: '/out/a.redacted.pdf.audit.html' }]);
    fireEvent.click(screen.getByRole('button', { name: 'dismiss' }));
    expect(screen.queryByText(/Redaction verified &/)).toBeNull();
    // The screen reader heard the verdict; the line keeps it after the panel goes.
    expect(document.querySelector('main > [role="status"]')?.textContent).toBe('Redaction verified');
  });

  it('aborts a delivery whose scanned region has no usable text, warns once and keeps the regions pending', async () => {
    const bridge = start([{ page: 0, rect: { x: 1, y: 1, width: 5, height: 5 }, source: 'ocr', text: '...' }]);
    await apply();
    await screen.findByText('Verification FAILED \u2717 1 region(s), metadata scrubbed.');
    const reason =
      '1 of 1 scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed \u2014 run the scan again and re-select the words';
    expect(bridge.callsOf('abort_delivery')).toEqual([{ deliveryId: 'd-1', reason }]);
    expect(bridge.callsOf('commit_delivery')).toEqual([]);
    expect(bridge.callsOf('plugin:dialog|message').map((m) => m.message)).toEqual([
      `\u26a0 SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`,
    ]);
    expect(screen.getByText(`\u26a0 Post-redaction gate: ${reason}`)).toBeTruthy();
    // Nothing was written, so nothing at the output path may be opened as this result.
    for (const name of ['Open report', 'Audit JSON', 'Show in Files', 'Save certificate']) expect(screen.queryByRole('button', { name })).toBeNull();
    expect(screen.getAllByText('a.pdf').length).toBeGreaterThan(0);
    expect(screen.getByRole('button', { name: '1 redaction pending' })).toBeTruthy();
    await act(async () => undefined);
  });

  it('fills Find with what a box removed when a survivor is to be redacted too', async () => {
    const survived = summaryOf({
      all_passed: false,
      audit_v2_view: {
        state: 'needs_review',
        blocking: true,
        summary: 'Removed text is still in the file.',
        sha256: '0123456789abcdef0123456789abcdef',
        problems: [{ text: 'Removed text survives', pages: [1], regions: [0] }],
        checked: [],
        decidedBy: [],
      },
    });
    start([{ page: 0, rect: { x: 10, y: 20, width: 30, height: 40 } }], () => null, survived);
    await apply();
    fireEvent.click(await screen.findByRole('button', { name: 'Redact this occurrence too' }));
    const field = await screen.findByRole('textbox', { name: 'Find in document' });
    expect((field as HTMLInputElement).value).toBe('Alice Smith');
  });
});
