// Other applications' comments in the built window: the banner, the panel
// and the choice of a comment in the panel.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withAnnotations } from '../../src/comments/testPdfs';
import { openApp, startHarness, type Harness } from './harness';
import { base64 } from './pdfs';

let harness: Harness;
let pdf: string;
beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(
    await withAnnotations(2, [
      { page: 1, subtype: 'Text', rect: [40, 300, 60, 320], author: 'Reviewer', contents: '<img src=x onerror=alert(1)>' },
      { page: 0, subtype: 'Link', rect: [0, 0, 10, 10] },
      { page: 0, subtype: 'Stamp', rect: [40, 40, 140, 90], modified: 'D:20240131' },
    ]),
  );
});
afterAll(async () => {
  await harness.close();
});

describe('comments from other applications', () => {
  it('announces them, lists them read-only and marks the chosen one', async () => {
    const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
    const page = app.page;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    await app.emit('open-document', '/docs/reviewed.pdf');
    const banner = page.getByRole('status').filter({ hasText: 'made in another app' });
    await expect(banner.textContent()).resolves.toContain('This PDF has 2 comments made in another app.');
    await banner.getByRole('button', { name: 'Show comments' }).click();
    const panel = page.getByRole('complementary', { name: 'Comments' });
    await panel.getByRole('heading', { name: 'Comments (2)' }).waitFor();
    await expect(panel.getByRole('region').allTextContents()).resolves.toEqual([
      expect.stringMatching(/^Page 1Stamp.*No comment text$/),
      expect.stringMatching(/^Page 2NoteReviewer · .*<img src=x onerror=alert\(1\)>$/),
    ]);
    await expect(page.locator('img').count()).resolves.toBe(0);
    // The highlight's 1,600 ms are judged with fake timers in the unit tests; here the choice is marked.
    await panel.getByRole('button', { name: /Stamp/ }).click();
    await panel.getByRole('button', { name: /Stamp/, pressed: true }).waitFor();
    await banner.waitFor({ state: 'detached' });
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});
