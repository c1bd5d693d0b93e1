// Documents in tabs in the real window: paths from the command line, keys as
// the X server delivers them (the native menu's accelerators take theirs
// before the page), and the process's own exit status.
import { expect, it } from 'vitest';
import { makePdf, ProgramWindow, recordingExit, waitFor, workDir } from './window';

// The page's state the journey reads: tabs, status line, zoom, tool.
const readState = `
  const tabs = [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') + (t.getAttribute('aria-selected') === 'true' ? ' *' : ''));
  const page = [...document.querySelectorAll('footer[aria-label=Status] span')].map((s) => s.textContent).find((t) => /^Page \\d+ of \\d+$/.test(t)) ?? '';
  const zoom = document.querySelector('button[aria-label="Actual size (100%)"]')?.textContent ?? '';
  const tool = document.querySelector('[role=group][aria-label=Tool] [aria-pressed=true]')?.textContent ?? '';
  return { tabs, page, zoom, tool };`;

type State = { tabs: string[]; page: string; zoom: string; tool: string };

// until waits for the page's state that |test| (a JavaScript expression of
// "state") accepts and returns it.
async function until(window: ProgramWindow, test: string): Promise<State> {
  const seen = await window.until<{ state: State; accepted: boolean }>(
    test,
    `const state = (() => { ${readState} })(); return { state, accepted: Boolean(${test}) };`,
    (v) => v.accepted,
  );
  return seen.state;
}

const messages = (window: ProgramWindow) => window.shown().filter((d) => d.kind === 'message');

it('opens the command line’s documents in tabs, follows the keys and closes with status 0', async () => {
  const dir = workDir('tabs-');
  const a = makePdf(dir, 500, 'a.pdf');
  const b = makePdf(dir, 2, 'b.pdf');
  const run = recordingExit(dir);
  const window = await ProgramWindow.open(['--automation', a, b], run.program);
  try {
    // The later path opens last and is the one shown.
    await until(window, `state.tabs.join() === 'a.pdf,b.pdf *' && state.page === 'Page 1 of 2'`);

    window.pressShortcut('ctrl+Tab');
    await until(window, `state.tabs.join() === 'a.pdf *,b.pdf' && state.page === 'Page 1 of 500'`);
    // Its zoom is read once the pages are laid out below the first and it holds still: the
    // width fitted to the page changes once the scroll bar comes.
    const first = (
      await window.settled<{ state: State; scrolls: boolean }>(
        'the zoom of the first tab to hold still',
        `const area = document.querySelector('[data-testid=page-area]');
         return { state: (() => { ${readState} })(), scrolls: area !== null && area.scrollHeight > 2 * area.clientHeight };`,
        (v) => v.scrolls && v.state.page === 'Page 1 of 500',
      )
    ).state;
    expect(first.tool).toBe('Cursor');

    window.pressShortcut('ctrl+equal');
    const zoomed = await until(window, `state.zoom !== ${JSON.stringify(first.zoom)}`);
    expect(parseInt(zoomed.zoom) - parseInt(first.zoom)).toBe(20);

    // Ctrl+0 while typing in the page box is the box's, not the zoom's; the
    // tool switch after it shows that both keys have been handled.
    const pageBox = await window.session.find('css selector', 'input[aria-label="Page number"]');
    await window.session.click(pageBox);
    window.pressShortcut('ctrl+0');
    window.pressShortcut('ctrl+2');
    const redacting = await until(window, `state.tool === 'Redact'`);
    expect(redacting.zoom).toBe(zoomed.zoom);
    // The page tells the shell after it switched.
    expect(
      await waitFor(
        'the menu to check the tool',
        () => window.menuChecked(),
        (checked) => checked.includes('tool-redact'),
      ),
    ).toEqual(['tool-redact']);

    await window.session.execute('document.activeElement.blur(); return null;');
    await window.session.click(pageBox);
    // WebDriver types at the end of the box's text: Backspace clears the page shown first.
    await window.session.type(pageBox, '\uE003'.repeat(4) + '300\uE007');
    await until(window, `state.page === 'Page 300 of 500'`);

    window.pressShortcut('ctrl+w');
    expect(await run.status()).toBe('0');
    expect(messages(window)).toEqual([]);
  } finally {
    await window.close('tabs-close');
  }

  const quitting = recordingExit(workDir('quit-'));
  const again = await ProgramWindow.open(['--automation', b], quitting.program);
  try {
    await until(again, `state.page === 'Page 1 of 2'`);
    again.pressShortcut('ctrl+q');
    expect(await quitting.status()).toBe('0');
    expect(messages(again)).toEqual([]);
  } finally {
    await again.close('tabs-quit');
  }
});
