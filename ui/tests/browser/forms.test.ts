// The forms panel, Bates numbering and the certificate signing panel in the
// built interface: each change is one undo step, and the private key's text
// goes to the core once and nowhere else.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formPdf } from '../../src/forms/testPdfs';
import { openApp, startHarness, type Harness } from './harness';
import { base64, manyPages } from './pdfs';
import type { StubFixtures } from './stub';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

async function openDocument(pdf: Uint8Array, pages: number, fixtures: StubFixtures = {}) {
  const app = await openApp(harness, { read_file_bytes: { bytes: base64(pdf) }, ...fixtures });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/d/Report.PDF');
  await app.page.getByText(`Page 1 of ${pages}`).waitFor();
  return app;
}

describe('forms and Bates numbering', () => {
  it('fills and flattens the form as one undoable step', async () => {
    const app = await openDocument(await formPdf(), 1);
    const { page } = app;
    await app.emit('menu', 'panel_form');
    const panel = page.getByRole('complementary', { name: 'Form fields' });
    await panel.getByRole('heading', { name: 'Form fields (5)' }).waitFor();
    await panel.getByRole('textbox', { name: 'name' }).fill('Ann (x) \\ é');
    await panel.getByRole('checkbox', { name: 'agree' }).check();
    await panel.getByRole('combobox', { name: 'colour' }).selectOption('Red');
    await panel.getByRole('checkbox', { name: 'Flatten' }).check();
    await panel.getByRole('button', { name: 'Apply' }).click();
    await panel.getByText('No AcroForm fields in this document.').waitFor();

    await app.emit('menu', 'undo');
    await panel.getByRole('heading', { name: 'Form fields (5)' }).waitFor();
    expect(await panel.getByRole('textbox', { name: 'name' }).inputValue()).toBe('');
    expect(await app.violations()).toEqual([]);
    await app.context.close();
  });

  it('stamps Bates numbers from the More menu and undoes them', async () => {
    const app = await openDocument(await manyPages(3), 3);
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 1600 });
    await page.getByRole('button', { name: 'More \u25be' }).click();
    await page.getByRole('menuitem', { name: 'Bates numbering\u2026' }).click();
    const dialog = page.getByRole('dialog', { name: 'Bates numbering' });
    await dialog.getByPlaceholder('e.g. SMITH').fill('ABC');
    await dialog.getByText('Will stamp ABC000001 \u2013 ABC000003 across 3 pages.').waitFor();
    await dialog.getByRole('button', { name: 'Apply numbering' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The stamp is page text now: the first page's text layer holds its label.
    const firstLayer = page.locator('.textLayer[data-page="1"]');
    await firstLayer.getByText('ABC000001').waitFor({ state: 'attached' });
    await app.emit('menu', 'undo');
    await firstLayer.getByText('Sheet 1 of 3').waitFor({ state: 'attached' });
    await firstLayer.getByText('ABC000001').waitFor({ state: 'detached' });
    expect(await app.violations()).toEqual([]);
    await app.context.close();
  });
});

describe('the certificate signing panel', () => {
  const chain = '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n';
  const key = '-----BEGIN PRIVATE KEY-----\nMIGHAgEAsecret\n-----END PRIVATE KEY-----\n';

  it('imports with the core keys, keeps the key nowhere, and signs a copy without a timestamp unless asked', async () => {
    const logged: string[] = [];
    const app = await openDocument(await manyPages(1), 1, {
      pick_save_path: { value: '/d/Report.signed.pdf' },
      sign_pdf: {
        value: { output_path: '/d/Report.signed.pdf', signer_common_name: 'Test Signer', key_algorithm: 'ECDSA P-256', timestamped: false, warnings: [] },
      },
    });
    const { page } = app;
    page.on('console', (message) => logged.push(message.text()));
    await app.emit('menu', 'sign_pades');
    const panel = page.getByRole('complementary', { name: 'Sign document' });
    await panel.getByLabel('Certificate chain (PEM)').fill(chain);
    await panel.getByLabel('Private key (PKCS#8 PEM)').fill(key);
    await panel.getByRole('button', { name: 'Import certificate' }).click();
    await panel.getByText('Signing as Test Signer \u00b7 ECDSA P-256').waitFor();
    expect(await panel.getByLabel('Private key (PKCS#8 PEM)').count()).toBe(0);
    const [imported] = await app.calls('import_signing_certificate');
    expect(imported!.args).toEqual({ input: { certificateChainPem: chain, privateKeyPkcs8Pem: key } });

    await panel.getByRole('checkbox', { name: 'Add a trusted timestamp' }).check();
    await panel.getByRole('textbox', { name: 'Timestamp server URL' }).fill('http://127.0.0.1:9/tsa');
    await panel.getByRole('checkbox', { name: 'Add a trusted timestamp' }).uncheck();
    await panel.getByRole('button', { name: 'Sign & save\u2026' }).click();
    await panel.getByText('Saved to /d/Report.signed.pdf').waitFor();
    await panel.getByText('Not timestamped').waitFor();
    expect((await app.calls('pick_save_path'))[0]!.args).toMatchObject({ defaultPath: '/d/Report.signed.pdf', filterName: 'PDF' });
    const [signed] = await app.calls('sign_pdf');
    expect(signed!.args).toEqual({ pdf: { bytes: expect.any(Number) as number }, outputPath: '/d/Report.signed.pdf', timestampUrl: null });

    // The key's text reached the core once and nothing else: not storage, not a session, not the console.
    const elsewhere = await page.evaluate(() => ({
      storage: JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }),
      calls: JSON.stringify(window.__stub.calls.filter((c) => c.cmd !== 'import_signing_certificate')),
    }));
    expect(elsewhere.storage + elsewhere.calls + logged.join('\n')).not.toContain('MIGHAgEAsecret');
    expect(await app.violations()).toEqual([]);
    await app.context.close();
  });

  it('shows a keychain refusal without the internal marker', async () => {
    const app = await openDocument(await manyPages(1), 1, {
      pick_save_path: { value: '/d/Report.signed.pdf' },
      sign_pdf: { error: 'VESKAR_KEYSTORE_ACCESS_DENIED: access denied by the user' },
    });
    const { page } = app;
    await app.emit('menu', 'sign_pades');
    const panel = page.getByRole('complementary', { name: 'Sign document' });
    await panel.getByLabel('Certificate chain (PEM)').fill(chain);
    await panel.getByLabel('Private key (PKCS#8 PEM)').fill(key);
    await panel.getByRole('button', { name: 'Import certificate' }).click();
    await panel.getByRole('button', { name: 'Sign & save\u2026' }).click();
    await page.getByText('Signing failed: access denied by the user').waitFor();
    await app.context.close();
  });
});
