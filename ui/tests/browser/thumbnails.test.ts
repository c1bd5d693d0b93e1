// The pages sidebar of a 2,000-page document scrolled end to end: thumbnails
// render two at a time at most, rows scrolled back to come from the cache, and
// every picture URL that leaves the cache, or the sidebar, is revoked.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';
import { base64, manyPages } from './pdfs';

let harness: Harness;
let pdf: string;
beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(2000));
});
afterAll(async () => {
  await harness.close();
});

declare global {
  interface Window {
    __urls?: { made: string[]; revoked: string[] };
  }
}

it('scrolls 2,000 thumbnails two renders at a time, keeps recent ones and revokes every URL it lets go', async () => {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
  const { page } = app;
  await page.getByRole('button', { name: 'Open a document' }).waitFor();
  await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  // Thumbnails are PNG blobs: their URLs are counted as they are made and revoked.
  await page.evaluate(() => {
    const urls = { made: [] as string[], revoked: [] as string[] };
    window.__urls = urls;
    const make = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob: Blob | MediaSource) => {
      const url = make(blob);
      if (blob instanceof Blob && blob.type === 'image/png') urls.made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url: string) => {
      urls.revoked.push(url);
      revoke(url);
    };
  });
  await app.emit('open-document', '/d/long.pdf');
  await page.getByText('Page 1 of 2000').waitFor();
  await app.emit('menu', 'panel_thumbnails');
  const sidebar = page.getByRole('complementary', { name: 'Pages' });
  const list = sidebar.locator('div.overflow-y-auto');
  const shown = () => sidebar.locator('img').evaluateAll((imgs) => imgs.map((img) => (img as HTMLImageElement).src));
  const settled = async (top: number) => {
    await list.evaluate((el, y) => el.scrollTo({ top: y }), top);
    // Every row in view has its picture: nothing is waiting for a render. The rows
    // drawn must be those of the new position: until the list has taken the scroll,
    // the old position's rows (all drawn) lie outside the visible area.
    await page.waitForFunction(() => {
      const aside = document.querySelector('aside[aria-label="Pages"]');
      const box = aside?.querySelector('div.overflow-y-auto')?.getBoundingClientRect();
      if (aside == null || box === undefined) return false;
      const visible = [...aside.querySelectorAll('img')].some((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      return visible && aside.querySelectorAll('[data-testid^="page-thumb-placeholder-"]').length === 0;
    });
  };

  const height = await list.evaluate((el) => el.scrollHeight);
  // Enough stops that more pictures are made than the cache keeps.
  const stops = 48;
  for (let i = 0; i < stops; i++) await settled(Math.round((height * i) / stops));
  // The end, as far as the list now reaches.
  await settled(Number.MAX_SAFE_INTEGER);
  await sidebar.getByRole('checkbox', { name: 'Select page 2000' }).waitFor();
  const renders = await page.evaluate(() => window.__veskarTest!.thumbnailRenders());
  expect(renders.peak).toBeLessThanOrEqual(2);
  expect(renders.peak).toBeGreaterThan(0);

  // Back one stop: the rows come from the cache, nothing new is made. Counted once the
  // renders of the rows around the end have finished: two looks in a row, no render
  // running, the same number of pictures.
  await page.waitForFunction(
    () => {
      const state = window as unknown as { __lastMade?: number };
      const idle = window.__veskarTest!.thumbnailRenders().active === 0;
      const count = window.__urls!.made.length;
      const same = idle && state.__lastMade === count;
      state.__lastMade = idle ? count : -1;
      return same;
    },
    undefined,
    { polling: 100 },
  );
  const made = (await page.evaluate(() => window.__urls!.made.length)) as number;
  await settled(Math.round((height * (stops - 1)) / stops));
  expect(await page.evaluate(() => window.__urls!.made.length)).toBe(made);
  const urls = (await page.evaluate(() => window.__urls!)) as { made: string[]; revoked: string[] };
  for (const src of await shown()) expect(urls.revoked).not.toContain(src);
  // What is neither shown nor cached was revoked: at most the cache's 64 remain.
  const live = urls.made.filter((u) => !urls.revoked.includes(u));
  expect(live.length).toBeLessThanOrEqual(64);
  expect(urls.made.length).toBeGreaterThan(64);

  // Closing the sidebar lets every one go.
  await app.emit('menu', 'panel_thumbnails');
  await sidebar.waitFor({ state: 'detached' });
  const after = (await page.evaluate(() => window.__urls!)) as { made: string[]; revoked: string[] };
  expect(after.made.filter((u) => !after.revoked.includes(u))).toEqual([]);
  expect(await app.violations()).toEqual([]);
  await app.context.close();
});
