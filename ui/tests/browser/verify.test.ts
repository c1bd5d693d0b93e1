// The Verify flow in the built interface: which commands run, in which order,
// and how their answers read.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';
import { base64, manyPages } from './pdfs';
import { verifiedSafe } from './stub';

let harness: Harness;
let pdf: string;
beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(1));
});
afterAll(async () => {
  await harness.close();
});

const legacyReport = {
  found_report: true,
  seal_valid: true,
  all_passed: true,
  audit_v2_recognized: false,
  metadata_scrubbed: true,
  decision_channel: 'human-desktop',
  region_count: 3,
  page_count: 2,
  input_matches_source: null,
};

describe('Verify', () => {
  it('shows a file without report or signature and records the commands it ran', async () => {
    const app = await openApp(harness, { pick_open_path: { value: '/in/plain.pdf' }, read_file_bytes: { bytes: pdf } });
    const { page } = app;
    await page.getByRole('button', { name: 'Verify a redacted PDF \u2192' }).click();
    const dialog = page.getByRole('dialog', { name: 'No Veskar audit report found in this PDF' });
    await dialog.waitFor();
    await expect(dialog.getByText('No digital signature', { exact: true }).isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole('button', { name: 'Save certificate (PDF)' }).count()).resolves.toBe(0);
    await expect(dialog.getByText(/This certificate attests/).count()).resolves.toBe(0);
    // The window polls for proposals and clients on a timer of its own: those
    // calls land anywhere in the list, as slowly as the machine runs.
    const polled = new Set(['menu_sync', 'proposals_list', 'connected_clients_list']);
    const commands = (await app.calls()).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && !polled.has(c));
    expect(commands.slice(commands.indexOf('pick_open_path'))).toEqual([
      'pick_open_path',
      'read_file_bytes',
      'verify_audit',
      'path_exists',
      'verify_signature',
    ]);
    await expect(app.calls('path_exists')).resolves.toEqual([{ cmd: 'path_exists', args: { path: '/in/plain.pdf.anchor.json' } }]);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await app.context.close();
  });

  it('words an older report and proposes its certificate beside the verified file', async () => {
    const app = await openApp(harness, {
      pick_open_path: { value: '/in/Sealed.PDF' },
      read_file_bytes: { bytes: pdf },
      verify_audit: { value: legacyReport },
      verify_signature: { error: 'signature dictionary is truncated' },
      pick_save_path: { value: '/out/Sealed.certificate.pdf' },
      export_certificate: { error: 'the report changed since it was checked' },
      'plugin:dialog|message': { value: 'Ok' },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'Verify a redacted PDF \u2192' }).click();
    const dialog = page.getByRole('dialog', { name: 'Seal intact & verified' });
    await dialog.waitFor();
    for (const text of [
      'veskar.audit/v1 (legacy)',
      'all regions verified',
      'no anchor evidence supplied',
      'Human (interactive desktop review)',
      '3 region(s) \u00b7 2 page(s)',
      'Signature INVALID \u2717 \u2014 signature dictionary is truncated',
    ])
      await expect(dialog.getByText(text, { exact: true }).isVisible(), text).resolves.toBe(true);
    await expect(dialog.getByRole('button', { name: 'check against source\u2026' }).isEnabled()).resolves.toBe(true);
    await dialog.getByRole('button', { name: 'Save certificate (PDF)' }).click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'));
    await expect(app.calls('pick_save_path')).resolves.toEqual([
      { cmd: 'pick_save_path', args: { defaultPath: '/in/Sealed.certificate.pdf', filterName: 'PDF', filterExtensions: ['pdf'] } },
    ]);
    await expect(app.calls('export_certificate')).resolves.toEqual([
      { cmd: 'export_certificate', args: { pdf: { bytes: expect.any(Number) }, outputPath: '/out/Sealed.certificate.pdf' } },
    ]);
    const [message] = await app.calls('plugin:dialog|message');
    expect(message!.args.message).toBe('Could not save certificate: the report changed since it was checked');
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });

  it('opens at its own verdict, however long the report below it', async () => {
    const checked = Array.from({ length: 40 }, (_, i) => ({ text: `Release check ${i + 1} passed on every page` }));
    const app = await openApp(harness, {
      pick_open_path: { value: '/in/Sealed.pdf' },
      read_file_bytes: { bytes: pdf },
      verify_audit: {
        value: verifiedSafe({
          audit_v2_view: { state: 'safe_to_send', blocking: false, summary: 'Nothing hidden was found.', sha256: 'a'.repeat(64), checked },
        }),
      },
    });
    const { page } = app;
    await page.setViewportSize({ width: 1200, height: 820 });
    await page.getByRole('button', { name: 'Verify a redacted PDF \u2192' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Release check 40 passed on every page').waitFor();
    const seen = await dialog.evaluate((panel) => {
      const verdict = panel.querySelector('[data-testid="verify-v2-verdict"]')!.getBoundingClientRect();
      const box = panel.getBoundingClientRect();
      return {
        long: panel.scrollHeight > panel.clientHeight,
        top: panel.scrollTop,
        inView: verdict.top >= box.top && verdict.bottom <= box.bottom,
        focused: document.activeElement === panel,
      };
    });
    expect(seen).toEqual({ long: true, top: 0, inView: true, focused: true });
    await app.context.close();
  });

  it('hands a manifest path of any case to the manifest verification; a failing check opens the dialog, never an alert', async () => {
    const app = await openApp(harness, { pick_open_path: { value: '/in/production.Json' } });
    await app.page.getByRole('button', { name: 'Verify a redacted PDF \u2192' }).click();
    const dialog = app.page.getByRole('dialog', { name: 'The manifest could not be checked' });
    await dialog.getByText('The file could not be read.').waitFor();
    await expect(app.calls('verify_batch_manifest')).resolves.toEqual([{ cmd: 'verify_batch_manifest', args: { path: '/in/production.Json' } }]);
    await expect(app.calls('verify_audit')).resolves.toEqual([]);
    await expect(app.calls('plugin:dialog|message')).resolves.toEqual([]);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await app.context.close();
  });
});
