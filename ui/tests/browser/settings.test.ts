import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

async function openSettings(app: OpenedApp) {
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:event|listen'));
  await app.emit('menu', 'settings');
  const dialog = app.page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return dialog;
}

const focusedName = (app: OpenedApp) =>
  app.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute('aria-label') ?? el?.textContent ?? '';
  });

describe('Settings', () => {
  it('opens from the menu on General; a toggle is stored and survives a reload', async () => {
    const app = await openApp(harness);
    const dialog = await openSettings(app);
    await expect(dialog.getByRole('tab', { name: 'General' }).getAttribute('aria-selected')).resolves.toBe('true');
    const box = dialog.getByRole('checkbox', { name: 'Always open PDFs in Edit' });
    await expect(box.isChecked()).resolves.toBe(true);
    await box.click();
    await dialog.getByRole('tab', { name: 'Sealing' }).click();
    await dialog.getByRole('checkbox', { name: 'Timestamp proof by default' }).click();
    await expect(app.page.evaluate(() => [localStorage.getItem('veskar.alwaysOpenInEdit'), localStorage.getItem('veskar.anchorProof')])).resolves.toEqual([
      'false',
      'true',
    ]);
    await app.page.reload();
    const again = await openSettings(app);
    await expect(again.getByRole('checkbox', { name: 'Always open PDFs in Edit' }).isChecked()).resolves.toBe(false);
    await app.context.close();
  });

  it('keeps focus inside: Tab from the last control wraps, Shift+Tab from the first wraps back; Escape closes', async () => {
    const app = await openApp(harness);
    const dialog = await openSettings(app);
    await expect(focusedName(app)).resolves.toBe('Close');
    await app.page.keyboard.press('Shift+Tab');
    // The last focusable control of the General pane: its checkbox.
    await expect(app.page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.type)).resolves.toBe('checkbox');
    await app.page.keyboard.press('Tab');
    await expect(focusedName(app)).resolves.toBe('Close');
    for (let i = 0; i < 12; i += 1) {
      await app.page.keyboard.press('Tab');
      await expect(dialog.evaluate((panel) => panel.contains(document.activeElement))).resolves.toBe(true);
    }
    await app.page.keyboard.press('Escape');
    await expect(dialog.count()).resolves.toBe(0);
    await app.context.close();
  });

  it("removes the signing keys after the shell's confirm box and reports the answer", async () => {
    const app = await openApp(harness, {
      remove_signing_keys: { value: { seal_key_removed: true, pades_key_removed: false, files_removed: true } },
      'plugin:dialog|message': { value: 'Ok' },
    });
    const dialog = await openSettings(app);
    await dialog.getByRole('tab', { name: 'Sealing' }).click();
    await dialog.getByRole('button', { name: 'Remove signing keys from this machine' }).click();
    await dialog
      .getByText('Could not remove the PAdES signing key — the desktop keyring refused access. Try again, or unlock your keyring and allow Veskar to use it.')
      .waitFor();
    const asked = (await app.calls('plugin:dialog|message')).map((c) => String((c.args as { message?: unknown }).message));
    expect(asked[0]?.startsWith('Remove the signing keys stored on this machine?\n\nThis permanently deletes')).toBe(true);
    await expect(app.calls('remove_signing_keys')).resolves.toHaveLength(1);
    await app.context.close();
  });
});
