// About in the built window: the version and build, a check only when asked,
// and the notices of every runtime package the interface ships.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

const runtimePackages = Object.keys(
  (JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8')) as { dependencies: Record<string, string> }).dependencies,
);

describe('About', () => {
  it('checks for updates only when asked, and opens the notices of every runtime package', async () => {
    const app = await openApp(harness);
    const page = app.page;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:event|listen'));
    await app.emit('menu', 'about');
    const about = page.getByRole('dialog', { name: 'About Veskar' });
    await about.getByText(/^Version 5\.0\.1 \([0-9a-f]{7,} · \d{4}-\d{2}-\d{2}\)$/).waitFor();
    await expect(app.calls('plugin:updater|check')).resolves.toEqual([]);
    await about.getByRole('button', { name: 'Check for updates' }).click();
    await about.getByText('You’re on the latest version ✓').waitFor();
    await about.getByRole('button', { name: 'Open-source licenses' }).click();
    const notices = page.getByRole('dialog', { name: 'Open Source Licenses' });
    const text = (await notices.locator('pre').textContent()) ?? '';
    for (const name of runtimePackages) expect(text).toContain(`${name} `);
    await notices.getByRole('button', { name: 'Close' }).click();
    await notices.waitFor({ state: 'detached' });
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});
