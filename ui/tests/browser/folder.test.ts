import { createHash } from 'node:crypto';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64 } from './pdfs';
import { verifiedSafe, type StubFixtures } from './stub';

let harness: Harness;
const pdfs: Record<string, string> = {};

// One page per text; an empty text leaves its page without any.
async function textPdf(...texts: string[]): Promise<string> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const text of texts) {
    const page = doc.addPage([300, 400]);
    if (text !== '') page.drawText(text, { x: 30, y: 340, size: 14, font });
  }
  return base64(await doc.save());
}

beforeAll(async () => {
  harness = await startHarness();
  pdfs.a = await textPdf('Alice Smith met Bob');
  pdfs.b = await textPdf('nothing to see');
  pdfs.clean = await textPdf('met Bob');
  pdfs.scan = await textPdf('Alice Smith met Bob', 'again', '');
});
afterAll(async () => {
  await harness.close();
});

const SUMMARY = {
  output_path: '/out/a.redacted.pdf',
  audit_log_path: '/out/a.redacted.pdf.audit.json',
  audit_html_path: '/out/a.redacted.pdf.audit.html',
  input_sha256: 'a'.repeat(64),
  output_sha256: 'b'.repeat(64),
  published_sha256: 'c'.repeat(64),
  signature_public_key: 'k'.repeat(8),
  sealed: true,
  all_passed: true,
  metadata_scrubbed: true,
  metadata_preserved_by_request: false,
  warnings: [],
  disclosures: [],
  audit: [],
  audit_schema: 'veskar.audit/v2',
  // A sealed output's summary carries its report's own verdict.
  audit_v2_view: { state: 'safe_to_send', blocking: false, summary: 'Nothing hidden.' },
};

function folderFixtures(extra: StubFixtures = {}): StubFixtures {
  return {
    pick_source_dir: { value: '/in' },
    list_pdfs_under: { value: ['/in/a.pdf', '/in/b.pdf'] },
    pick_save_dir: { value: '/out' },
    read_file_bytes: { byArg: 'path', cases: { '/in/a.pdf': { bytes: pdfs.a! }, '/in/b.pdf': { bytes: pdfs.b! } }, otherwise: { error: 'no such file' } },
    redact_pdf: { value: { delivery_id: 'd-1', summary: SUMMARY } },
    pending_delivery_bytes: { bytes: pdfs.clean! },
    commit_delivery: { value: SUMMARY },
    write_batch_manifest: { value: '/out/production-manifest.json' },
    ...extra,
  };
}

async function openSetup(app: OpenedApp) {
  await app.page.getByRole('button', { name: 'Redact a folder \u2192' }).click();
  const dialog = app.page.getByRole('dialog', { name: 'Redact a folder' });
  await dialog.getByTestId('batch-source-count').waitFor();
  return dialog;
}

describe('folder runs in the window', () => {
  it('sets up a run: counts, blockers from the chosen folder, and when Start may be pressed', async () => {
    const app = await openApp(harness, folderFixtures({ pick_save_dir: { value: '/in/' } }));
    const dialog = await openSetup(app);
    await expect(dialog.getByTestId('batch-source-count').textContent()).resolves.toBe('\u00b7 2 PDF(s)');
    await expect(dialog.getByText('not chosen').count()).resolves.toBe(1);
    const start = dialog.getByRole('button', { name: 'Start' });
    await dialog.getByRole('button', { name: 'Choose\u2026' }).click();
    await dialog.getByRole('alert').getByText('The output folder must be different from the source folder.').waitFor();
    await expect(app.calls('read_batch_manifest')).resolves.toEqual([{ cmd: 'read_batch_manifest', args: { outputDir: '/in/' } }]);

    const terms = dialog.getByRole('textbox', { name: 'Terms to remove \u2014 one per line (up to 200)' });
    await terms.fill(Array.from({ length: 201 }, (_, i) => `term${i}`).join('\n'));
    await expect(dialog.getByTestId('batch-term-count').textContent()).resolves.toBe('201 term(s)');
    await dialog.getByText('1 more than the limit of 200 \u2014 shorten the list, or split it across two runs.').waitFor();
    await terms.fill('Alice Smith = Person A\nProject=Kestrel');
    await expect(dialog.getByTestId('batch-term-count').textContent()).resolves.toBe('1 term(s) \u00b7 1 with their own label');
    await dialog
      .getByText(
        '1 line(s) contain \u201c=\u201d without a space on each side. Write \u201cterm = label\u201d, or remove the \u201c=\u201d if it is part of the term.',
      )
      .waitFor();
    await dialog.getByText('Labels are ignored while \u201cNothing drawn\u201d is chosen.').waitFor();
    await expect(start.isDisabled()).resolves.toBe(true);
    await dialog.getByRole('textbox', { name: 'Default label' }).fill('  ');
    await dialog.getByText('The label is empty \u2014 type what each removed term is replaced with.').waitFor();
    await app.context.close();
  });

  it('a planning error shows in the dialog and keeps Start disabled', async () => {
    const app = await openApp(harness, folderFixtures({ path_exists: { error: 'the disk went away' } }));
    const dialog = await openSetup(app);
    await dialog.getByRole('textbox', { name: 'Terms to remove \u2014 one per line (up to 200)' }).fill('Alice Smith');
    await dialog.getByRole('button', { name: 'Choose\u2026' }).click();
    await dialog.getByRole('alert').getByText('Could not plan the run: the disk went away').waitFor();
    await expect(dialog.getByRole('button', { name: 'Start' }).isDisabled()).resolves.toBe(true);
    await expect(app.page.getByTestId('batch-screen').count()).resolves.toBe(0);
    await app.context.close();
  });

  it('a folder that cannot be listed shows one message', async () => {
    const app = await openApp(harness, folderFixtures({ list_pdfs_under: { error: 'list folder failed: Permission denied' } }));
    await app.page.getByRole('button', { name: 'Redact a folder \u2192' }).click();
    const box = app.page.getByRole('dialog', { name: 'Could not open the folder' });
    await box.getByText('Could not list the folder: list folder failed: Permission denied').waitFor();
    await box.getByRole('button', { name: 'OK' }).click();
    await expect(box.count()).resolves.toBe(0);
    await app.context.close();
  });

  it('runs a folder in its own tab: black boxes, never replacing, a sealed record, its verification and its log', async () => {
    const manifest = {
      run: { status: 'complete' },
      totals: { files: 2, produced: 1, already_produced: 0, no_occurrences: 1, needs_you: 0 },
      files: [
        { index: 0, source: { name: 'a.pdf' }, disposition: 'produced', reason: null, output: { name: 'a.redacted.pdf', sidecars_missing: false } },
        { index: 1, source: { name: 'b.pdf' }, disposition: 'no_occurrences', reason: null, output: null },
      ],
    };
    const app = await openApp(
      harness,
      folderFixtures({
        verify_batch_manifest: {
          value: {
            verdict: 'valid',
            reason: null,
            fingerprint: 'aa:bb:cc:dd:ee:ff:00:11:22:33',
            key_id: 'k',
            one_time_key: false,
            sealed_by_this_install: true,
            outputs_missing: 0,
            outputs_differ: 1,
            manifest,
            outputs: [{ index: 0, name: 'a.redacted.pdf', present: true, sha256_matches: false }],
          },
        },
        pick_save_path: { value: '/out/production-log.csv' },
      }),
    );
    const dialog = await openSetup(app);
    await dialog.getByRole('button', { name: 'Choose\u2026' }).click();
    await dialog.getByText('/out').waitFor();
    await dialog.getByRole('textbox', { name: 'Terms to remove \u2014 one per line (up to 200)' }).fill('Alice Smith');
    await dialog.getByRole('button', { name: 'Start' }).click();
    const screen = app.page.getByTestId('batch-screen');
    await screen.getByRole('heading', { name: 'Complete production' }).waitFor();
    await app.page.getByRole('tab', { name: /Folder · in/ }).waitFor();

    const [redact] = await app.calls('redact_pdf');
    expect(redact!.args).toMatchObject({ outputPath: '/out/a.redacted.pdf', drawBox: true, sourceFilename: 'a.pdf', anchorTsaUrl: null, labels: [] });
    const [commit] = await app.calls('commit_delivery');
    expect(commit!.args).toMatchObject({ deliveryId: 'd-1', refuseIfExists: true });
    const writes = await app.calls('write_batch_manifest');
    // At the start, before the output is published, after each of the two files and at the end.
    expect(writes.length).toBe(5);
    const last = JSON.parse(writes.at(-1)!.args.manifestJson as string) as { run: { status: string }; source_dir: string; files: unknown[] };
    expect(last).toMatchObject({ run: { status: 'complete' }, source_dir: 'in' });
    expect(writes.at(-1)!.args.manifestJson).not.toContain('/in/');

    await screen.getByTestId('batch-totals').getByText('1 produced').waitFor();
    await expect(
      screen
        .getByTestId('batch-banner')
        .getByText(/^Every input is produced/)
        .textContent(),
    ).resolves.toBe(
      'Every input is produced, already produced, or had no occurrences. Each output is sealed on its own, and the signed record lists all 2 files.',
    );
    await expect(screen.getByTestId('batch-record-strip').textContent()).resolves.toContain(
      'production-manifest.json \u00b7 sealed by this install \u00b7 aa:bb:cc:dd:ee:ff:00:11',
    );
    await screen.getByRole('button', { name: 'Show 1 \u2014 no supplied term was found in these; no output was written' }).waitFor();

    await screen.getByRole('button', { name: 'Verify record' }).click();
    const verified = app.page.getByRole('dialog', {
      name: 'Signed production manifest \u2014 complete production, but 0 output(s) missing and 1 changed beside it',
    });
    const check = verified.getByTestId('manifest-output-check');
    await expect(check.textContent()).resolves.toBe('a.redacted.pdf \u2014 Output present \u00b7 HASH DIFFERS');
    await expect(check.getAttribute('data-amber')).resolves.toBe('true');
    await verified.getByRole('button', { name: 'Close' }).click();

    await screen.getByRole('button', { name: 'Export production log (CSV)' }).click();
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'write_file_bytes'));
    await expect(app.calls('pick_save_path')).resolves.toEqual([
      { cmd: 'pick_save_path', args: { defaultPath: '/out/production-log.csv', filterName: 'CSV', filterExtensions: ['csv'] } },
    ]);
    await screen.getByRole('button', { name: 'Open output folder' }).click();
    await expect(app.calls('open_output_folder')).resolves.toEqual([{ cmd: 'open_output_folder', args: { dir: '/out' } }]);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
  // Calls of |cmd| wait until the test lets them go, one at a time.
  const hold = (app: OpenedApp, cmd: string) => app.page.evaluate((c) => window.__stub.hold(c), cmd);
  const release = (app: OpenedApp, cmd: string, holdNext: boolean) =>
    app.page.evaluate(
      ([c, again]) => {
        window.__stub.release(c);
        if (again) window.__stub.hold(c);
      },
      [cmd, holdNext] as const,
    );
  const reached = (app: OpenedApp, cmd: string, n: number) =>
    app.page.waitForFunction(([c, count]) => window.__stub.calls.filter((x) => x.cmd === c).length >= count, [cmd, n] as const);
  const records = async (app: OpenedApp) =>
    (await app.calls('write_batch_manifest')).map(
      (w) =>
        JSON.parse(w.args.manifestJson as string) as {
          run: { id: string; status: string; resumes: string | null };
          terms: { mac: string | null };
          files: { index: number; disposition: string; output: unknown }[];
        },
    );

  async function startRun(app: OpenedApp, terms: string) {
    const dialog = await openSetup(app);
    await dialog.getByRole('button', { name: 'Choose\u2026' }).click();
    await dialog.getByText('/out').waitFor();
    await dialog.getByRole('textbox', { name: 'Terms to remove \u2014 one per line (up to 200)' }).fill(terms);
    await dialog.getByRole('button', { name: 'Start' }).click();
    return app.page.getByTestId('batch-screen');
  }

  it('stops after the file it is on, records the rest as cancelled, and a continued run carries what was finished', async () => {
    const names = Array.from({ length: 10 }, (_, i) => `f${String(i + 1).padStart(2, '0')}`);
    const output = (n: string) => `/out/${n}.redacted.pdf`;
    const clean = Buffer.from(pdfs.clean!, 'base64');
    const published = createHash('sha256').update(clean).digest('hex');
    const app = await openApp(
      harness,
      folderFixtures({
        list_pdfs_under: { value: names.map((n) => `/in/${n}.pdf`) },
        read_file_bytes: { byArg: 'path', cases: {}, otherwise: { bytes: pdfs.a! } },
        redact_pdf: { value: { delivery_id: 'd-1', summary: { ...SUMMARY, published_sha256: published } } },
        commit_delivery: { value: { ...SUMMARY, published_sha256: published } },
      }),
    );
    await hold(app, 'redact_pdf');
    const screen = await startRun(app, 'Alice Smith');
    for (const n of [1, 2]) {
      await reached(app, 'redact_pdf', n);
      await release(app, 'redact_pdf', true);
    }
    await reached(app, 'redact_pdf', 3);
    await screen.getByRole('button', { name: 'Stop after this file' }).click();
    const stopping = screen.getByRole('button', { name: 'Stopping after this file\u2026' });
    await expect(stopping.isDisabled()).resolves.toBe(true);
    await expect(screen.getByTestId('batch-banner').textContent()).resolves.toContain(
      'Stopping after the current file. 2 of 10 files done; files not yet reached are recorded as cancelled, and this tab closes when the run has stopped.',
    );
    await release(app, 'redact_pdf', false);
    await screen.getByRole('heading', { name: 'Stopped \u2014 7 file(s) need you' }).waitFor();
    await expect(app.calls('redact_pdf')).resolves.toHaveLength(3);
    await expect(screen.getByTestId('batch-banner').textContent()).resolves.toContain(
      'You stopped the run after 3 of 10 files. The 7 it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.',
    );
    await expect(screen.getByTestId('batch-cancelled-group').textContent()).resolves.toContain('f04.pdf \u2026 and 6 more');
    // The record: written before the first file, before each output is published (listing it), after
    // each finished file, and at the end with every file.
    const first = await records(app);
    expect(first.map((r) => [r.run.status, r.files.length])).toEqual([
      ['in_progress', 0],
      ['in_progress', 1],
      ['in_progress', 1],
      ['in_progress', 2],
      ['in_progress', 2],
      ['in_progress', 3],
      ['in_progress', 3],
      ['cancelled', 10],
    ]);
    const stopped = first.at(-1)!;
    expect(stopped.files.map((f) => f.disposition)).toEqual([...Array(3).fill('produced'), ...Array(7).fill('cancelled')]);

    // The core now holds that record and the three outputs it names.
    const finished = names.slice(0, 3).map(output);
    await app.page.evaluate(
      ([manifest, outputs, source, produced, verified]) => {
        const stub = window.__stub;
        stub.answer('read_batch_manifest', { value: { latest: { manifest, fingerprint: 'aa', key_id: 'k' }, earlier: [] } });
        stub.answer('batch_terms_mac', { value: 'mac-1' });
        const exists = outputs.flatMap((o) => [o, `${o}.audit.json`, `${o}.audit.html`]).map((p) => [p, { value: true }]);
        stub.answer('path_exists', { byArg: 'path', cases: Object.fromEntries(exists), otherwise: { value: false } });
        const bytes = outputs.map((o) => [o, { bytes: produced }]);
        stub.answer('read_file_bytes', { byArg: 'path', cases: Object.fromEntries(bytes), otherwise: { bytes: source } });
        stub.answer('verify_audit', { value: verified });
      },
      [{ ...stopped, terms: { ...stopped.terms, mac: 'mac-1' } }, finished, pdfs.a!, pdfs.clean!, verifiedSafe({ input_matches_source: true })] as const,
    );
    await screen.getByRole('button', { name: 'Continue the run (7 files)' }).click();
    // Ten analyses and seven removals: the bound is only a guard against a hang.
    await screen.getByRole('heading', { name: 'Complete production' }).waitFor({ timeout: 150_000 });
    const redactions = await app.calls('redact_pdf');
    expect(redactions.slice(3).map((c) => c.args.outputPath)).toEqual(names.slice(3).map(output));
    const resumed = (await records(app)).slice(first.length);
    expect(resumed.every((r) => r.run.resumes === stopped.run.id && r.run.id !== stopped.run.id)).toBe(true);
    expect(resumed.at(-1)!.files.map((f) => f.disposition)).toEqual([...Array(3).fill('already_produced'), ...Array(7).fill('produced')]);
    await app.context.close();
  });

  it('a close or quit while a run runs asks first: Cancel changes nothing, yes stops after the current file, writes the record and quits', async () => {
    const app = await openApp(harness, folderFixtures());
    await hold(app, 'redact_pdf');
    const screen = await startRun(app, 'Alice Smith');
    await reached(app, 'redact_pdf', 1);
    await expect(app.calls('set_unsaved_state')).resolves.toContainEqual({ cmd: 'set_unsaved_state', args: { unsaved: true } });
    const question = {
      cmd: 'plugin:dialog|message',
      args: {
        message: 'A folder run is still running. Stop it after the current file and close?',
        buttons: ['Stop and Close', 'Cancel'],
        title: 'Veskar',
        kind: 'warning',
      },
    };
    await app.emit('close-requested', null);
    await reached(app, 'plugin:dialog|message', 1);
    await expect(app.calls('plugin:dialog|message')).resolves.toEqual([question]);
    await screen.getByRole('button', { name: 'Stop after this file' }).waitFor();

    await app.page.evaluate(() => window.__stub.answer('plugin:dialog|message', { value: 'Stop and Close' }));
    await app.emit('menu', 'quit');
    await screen.getByRole('button', { name: 'Stopping after this file\u2026' }).waitFor();
    await expect(app.calls('plugin:process|exit')).resolves.toEqual([]);
    await release(app, 'redact_pdf', false);
    await reached(app, 'plugin:process|exit', 1);
    const calls = (await app.calls()).map((c) => c.cmd);
    const last = calls.lastIndexOf('write_batch_manifest');
    expect(last).toBeLessThan(calls.indexOf('plugin:process|exit'));
    expect((await records(app)).at(-1)!.files.map((f) => f.disposition)).toEqual(['produced', 'cancelled']);
    await expect(app.calls('plugin:window|destroy')).resolves.toEqual([]);
    await app.context.close();
  });

  it('a file listed for its textless third page opens at that page', async () => {
    const app = await openApp(
      harness,
      folderFixtures({
        list_pdfs_under: { value: ['/in/scan.pdf'] },
        read_file_bytes: { byArg: 'path', cases: { '/in/scan.pdf': { bytes: pdfs.scan! } }, otherwise: { error: 'no such file' } },
      }),
    );
    const screen = await startRun(app, 'Alice Smith');
    await screen.getByRole('heading', { name: 'Incomplete production \u2014 1 file(s) need you' }).waitFor();
    await screen.getByText('1 page(s) have no text layer \u2014 a scan or an image; a term search cannot see them').waitFor();
    await screen.getByRole('button', { name: 'Open at page 3' }).click();
    await app.page.getByText('Page 3 of 3').waitFor();
    await expect(app.calls('redact_pdf')).resolves.toEqual([]);
    await app.context.close();
  });
});
