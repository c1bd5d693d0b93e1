// AI proposals in the window against the stub bridge: the pane in Settings,
// the dialog's list, Show drawing pending boxes and Reject taking them away.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, manyPages } from './pdfs';

let harness: Harness;
let pdf: string;
beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(3));
});
afterAll(async () => {
  await harness.close();
});

const OPEN = '/docs/contract.pdf';
const PROPOSALS = [
  {
    id: 'p-1',
    created_at: '2026-03-01T09:05:00Z',
    client: { name: 'Claude', version: '1.0' },
    tool: 'redact_regions',
    pdfPath: OPEN,
    outputPath: '/tmp/elsewhere.pdf',
    regions: [
      { page: 0, x: 72, y: 700, width: 120, height: 14, reason: '<b>name</b>' },
      { page: 2, x: 72, y: 650, width: 90, height: 14 },
      { page: 9, x: 72, y: 650, width: 90, height: 14 },
    ],
  },
  { id: 'p-2', created_at: '2026-03-01T09:06:00Z', client: { name: 'Cursor' }, tool: 'redact_by_entity', pdfPath: '/docs/other.pdf' },
];

async function started(fixtures: Parameters<typeof openApp>[1] = {}): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf }, ...fixtures });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  return app;
}

describe('Connect your AI', () => {
  it('shows the channel, the clients, the pinned snippets and the switch the core follows', async () => {
    const app = await started({
      connected_clients_list: { value: [{ name: 'Claude Desktop', version: '0.9' }] },
      proposals_presence_ok: { value: false },
    });
    await app.emit('menu', 'settings');
    const dialog = app.page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('tab', { name: 'Connect your AI' }).click();
    await dialog.getByText('Not ready — the channel directory could not be written').waitFor();
    await dialog.getByText('Channel directory: /home/reviewer/.local/state/veskar').waitFor();
    await dialog.getByText('Claude Desktop 0.9').waitFor();
    const clients = dialog.getByRole('tablist', { name: 'AI client' });
    await expect(clients.getByRole('tab').allTextContents()).resolves.toEqual([
      'Claude Desktop',
      'Claude Code',
      'Cursor',
      'Windsurf',
      'Copilot Studio',
      'Other MCP client',
    ]);
    await clients.getByRole('tab', { name: 'Claude Code' }).click();
    const snippet = await dialog.locator('pre').textContent();
    expect(snippet).toMatch(/^claude mcp add veskar -- npx -y veskar-mcp@\d+\.\d+\.\d+$/);
    await dialog.getByRole('switch', { name: 'Accept proposals in Veskar' }).click();
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'set_accept_in_app' && c.args.accept === false));
    await expect(app.page.evaluate(() => localStorage.getItem('veskar.acceptInApp'))).resolves.toBe('false');
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});

describe('the proposals dialog', () => {
  it('lists by document, draws a proposal on its page once, and Reject takes the boxes away', async () => {
    const app = await started({ proposals_list: { value: PROPOSALS } });
    const page = app.page;
    await app.emit('open-document', OPEN);
    await page.getByRole('tab', { name: 'contract.pdf' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'proposals_list'));
    await app.emit('menu', 'proposals');
    const dialog = page.getByRole('dialog', { name: 'Proposals from your AI' });
    await dialog.getByText('2 pending').waitFor();
    await dialog.getByText('PENDING · contract.pdf').waitFor();
    await dialog.getByText('3 regions on pp. 1–10').waitFor();
    // Untrusted text is text, never markup.
    await dialog.getByText('<b>name</b>').waitFor();
    await dialog.getByText('not the open document — Show asks you to open it').waitFor();
    await dialog.getByText('find and remove every detected kind').waitFor();
    // A box past the last page: the proposal is refused whole, with a sentence.
    await dialog.getByText('It cannot be accepted for its other boxes alone.', { exact: false }).waitFor();
    await expect(dialog.getByRole('button', { name: 'Accept 0 and redact' }).isDisabled()).resolves.toBe(true);
    for (let shown = 0; shown < 2; shown++) {
      await dialog.getByRole('button', { name: 'Show' }).first().click();
      await dialog.waitFor({ state: 'detached' });
      // Show draws the boxes it can place; showing again adds nothing.
      await page.getByText('2 redactions pending').waitFor();
      await page.locator('[data-page-box="1"] [data-testid="pending-region"]').waitFor();
      if (shown === 0) await app.emit('menu', 'proposals');
    }
    await app.emit('menu', 'proposals');
    await dialog.getByRole('checkbox', { name: 'Select proposal 1' }).last().uncheck();
    await dialog.getByText('1 of 2 selected').waitFor();
    await dialog.getByRole('button', { name: 'Reject selected' }).click();
    await page.locator('[data-testid="pending-region"]').waitFor({ state: 'detached' });
    await page.getByText('2 redactions pending').waitFor({ state: 'detached' });
    const resolved = (await app.calls('proposals_resolve')).map((c) => c.args);
    expect(resolved).toEqual([{ id: 'p-1', status: 'rejected', output: null, verdict: null, note: null }]);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});
