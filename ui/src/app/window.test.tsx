import { createHash } from 'node:crypto';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dirtyDoc, fullDoc, plainDoc } from '../tabs/fixtures';
import { snapshotOf, type TabSnapshot } from '../tabs/document';
import { noTabs, openInNewTab, type TabsState } from '../tabs/tabs';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';

// pdf.js itself runs in the browser layer; here a document of a few pages.
const destroyed: number[] = [];
let loads = 0;
vi.mock('../bridge/pdf', () => ({
  openPdf: async (bytes: Uint8Array) => {
    const id = ++loads;
    const pages = bytes[0] ?? 1;
    return {
      numPages: pages,
      getPage: async () => ({
        // The point conversions too: a page drawn while the test runs on a busy
        // machine shows its annotations and measurements through them.
        getViewport: ({ scale }: { scale: number }) => ({
          width: 600 * scale,
          height: 800 * scale,
          convertToViewportPoint: (x: number, y: number) => [x * scale, (800 - y) * scale],
          convertToPdfPoint: (x: number, y: number) => [x / scale, 800 - y / scale],
        }),
        render: () => ({ promise: Promise.resolve(), cancel() {} }),
      }),
      getOutline: async () => null,
      getMetadata: async () => ({ info: {} }),
      destroy: async () => {
        destroyed.push(id);
      },
    };
  },
}));

const { App } = await import('./App');

/** Paths name their page count: "/docs/a-3.pdf" has three pages. */
function pagesOf(path: string): number {
  return Number(/-(\d+)\.pdf$/.exec(path)?.[1] ?? '1');
}

interface Setup {
  pending?: string[];
  answer?: string | null;
  /** A path whose read answers only once |until| settles. */
  held?: { path: string; until: Promise<void> };
}

function setup({ pending = [], answer = null, held }: Setup = {}): FakeBridge {
  return installFakeBridge({
    list_recent_file_names: () => [],
    take_pending_open_paths: () => pending,
    read_file_bytes: (args) => {
      const bytes = [pagesOf(String(args.path)), 80, 68, 70];
      return held !== undefined && args.path === held.path ? held.until.then(() => bytes) : bytes;
    },
    check_pdf: () => ({ state: 'safe_to_send' }),
    set_unsaved_state: () => null,
    menu_sync: () => null,
    write_review_session: () => null,
    'plugin:dialog|message': () => answer,
    'plugin:window|destroy': () => null,
    'plugin:process|exit': () => null,
  });
}

async function openThree(bridge: FakeBridge) {
  for (const path of ['/d/a-2.pdf', '/d/b-3.pdf', '/d/c-4.pdf']) await act(async () => bridge.emit('open-document', path));
  await screen.findByRole('tab', { name: 'c-4.pdf' });
}

function menuItems(): HTMLElement[] {
  return [...screen.getByRole('menu').querySelectorAll<HTMLElement>('[role^="menuitem"]')];
}

function tabNames(): string[] {
  return screen.queryAllByRole('tab').map((t) => t.getAttribute('aria-label') ?? '');
}

function selectedTab(): string | null {
  return (
    screen
      .queryAllByRole('tab')
      .find((t) => t.getAttribute('aria-selected') === 'true')
      ?.getAttribute('aria-label') ?? null
  );
}

beforeEach(() => {
  destroyed.length = 0;
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('tabs in the window', () => {
  it('opens the handed-over paths in order, then each "open-document"', async () => {
    const bridge = setup({ pending: ['/d/a-2.pdf', '/d/b-3.pdf'] });
    render(<App />);
    await screen.findByRole('tab', { name: 'b-3.pdf' });
    expect(tabNames()).toEqual(['a-2.pdf', 'b-3.pdf']);
    await act(async () => bridge.emit('open-document', '/d/c-4.pdf'));
    await waitFor(() => expect(tabNames()).toEqual(['a-2.pdf', 'b-3.pdf', 'c-4.pdf']));
    expect(selectedTab()).toBe('c-4.pdf');
    expect(screen.getByRole('tablist', { name: 'Open documents' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open another document in a new tab' })).toBeTruthy();
    expect(await screen.findByText('Page 1 of 4')).toBeTruthy();
  });

  it('switches with a click and with Ctrl+Tab, wrapping from the last to the first', async () => {
    const bridge = setup();
    render(<App />);
    await openThree(bridge);
    fireEvent.keyDown(window, { key: 'Tab', code: 'Tab', ctrlKey: true });
    await waitFor(() => expect(selectedTab()).toBe('a-2.pdf'));
    expect(await screen.findByText('Page 1 of 2')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Tab', code: 'Tab', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(selectedTab()).toBe('c-4.pdf'));
    fireEvent.click(screen.getByRole('tab', { name: 'b-3.pdf' }));
    await waitFor(() => expect(selectedTab()).toBe('b-3.pdf'));
    expect(await screen.findByText('Page 1 of 3')).toBeTruthy();
  });

  it('a tab chosen while a file still opens stays in front as it was left; the file arrives behind it', async () => {
    let release = () => {};
    const bridge = setup({ held: { path: '/d/late-5.pdf', until: new Promise<void>((go) => (release = go)) } });
    render(<App />);
    await openThree(bridge);
    await act(async () => bridge.emit('open-document', '/d/late-5.pdf'));
    // Only "+" waits for the open, as the header's Open does; the tabs stay usable.
    const plus = screen.getByRole<HTMLButtonElement>('button', { name: 'Open another document in a new tab' });
    expect(plus.disabled).toBe(true);
    fireEvent.click(screen.getByRole('tab', { name: 'a-2.pdf' }));
    await waitFor(() => expect(selectedTab()).toBe('a-2.pdf'));
    fireEvent.click(screen.getByRole('button', { name: 'Redact' }));
    await act(async () => release());
    await waitFor(() => expect(tabNames()).toEqual(['a-2.pdf', 'b-3.pdf', 'c-4.pdf', 'late-5.pdf']));
    expect(selectedTab()).toBe('a-2.pdf');
    expect(screen.getByRole('button', { name: 'Redact', pressed: true })).toBeTruthy();
    expect(await screen.findByText('Page 1 of 2')).toBeTruthy();
    await waitFor(() => expect(plus.disabled).toBe(false));
    fireEvent.click(screen.getByRole('tab', { name: 'late-5.pdf' }));
    expect(await screen.findByText('Page 1 of 5')).toBeTruthy();
  });

  it("the start screen's Open waits for an open already running and says so, as the header's does", async () => {
    let release = () => {};
    const bridge = setup({ held: { path: '/d/late-5.pdf', until: new Promise<void>((go) => (release = go)) } });
    render(<App />);
    await screen.findByRole('button', { name: 'Open a document' });
    await act(async () => bridge.emit('open-document', '/d/late-5.pdf'));
    const waiting = screen.getAllByRole<HTMLButtonElement>('button', { name: 'Opening\u2026' });
    expect(waiting.map((b) => b.disabled)).toEqual([true, true]);
    expect(waiting.some((b) => b.getAttribute('aria-busy') === 'true')).toBe(true);
    await act(async () => release());
    await screen.findByRole('tab', { name: 'late-5.pdf' });
  });

  it('closing the active middle tab shows the left one; closing the last shows the start screen', async () => {
    const bridge = setup();
    render(<App />);
    await openThree(bridge);
    fireEvent.click(screen.getByRole('tab', { name: 'b-3.pdf' }));
    // Closing is ignored while the chosen tab is still being brought back.
    await waitFor(() => expect(selectedTab()).toBe('b-3.pdf'));
    expect(await screen.findByText('Page 1 of 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close b-3.pdf' }));
    await waitFor(() => expect(tabNames()).toEqual(['a-2.pdf', 'c-4.pdf']));
    expect(selectedTab()).toBe('a-2.pdf');
    fireEvent.click(screen.getByRole('button', { name: 'Close a-2.pdf' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close c-4.pdf' }));
    await waitFor(() => expect(screen.queryByRole('tablist')).toBeNull());
    expect(screen.getByRole('button', { name: 'Open a document' })).toBeTruthy();
  });

  it('a load overtaken by another tab destroys what it loaded', async () => {
    const bridge = setup();
    render(<App />);
    await openThree(bridge);
    await act(async () => {
      fireEvent.click(screen.getByRole('tab', { name: 'a-2.pdf' }));
    });
    expect(destroyed.length).toBeGreaterThan(0);
  });
});

describe('the signing panel across tabs', () => {
  // The window's own calls with documents of as many pages as their names say.
  const windowCalls = {
    list_recent_file_names: () => [],
    take_pending_open_paths: () => [],
    read_file_bytes: (args: Record<string, unknown>) => [pagesOf(String(args.path)), 80, 68, 70],
    check_pdf: () => ({ state: 'safe_to_send' }),
    set_unsaved_state: () => null,
    menu_sync: () => null,
  };

  it('shows a signing result only under the document it signed, and again on coming back to it', async () => {
    const bridge = installFakeBridge({
      ...windowCalls,
      signing_identity: () => ({ subject_common_name: 'Test Signer', key_algorithm: 'Ecdsa(Secp256r1)', warnings: [] }),
      pick_save_path: (args) => String(args.defaultPath),
      sign_pdf: (args) => ({
        output_path: args.outputPath,
        signer_common_name: 'Test Signer',
        key_algorithm: 'Ecdsa(Secp256r1)',
        timestamped: false,
        warnings: [],
      }),
    });
    render(<App />);
    await openThree(bridge);
    act(() => bridge.emit('menu', 'sign_pades'));
    const panel = await screen.findByRole('complementary', { name: 'Sign document' });
    fireEvent.click(await within(panel).findByRole('button', { name: 'Sign & save\u2026' }));
    expect((await within(panel).findByRole('status')).textContent).toContain('Saved to /d/c-4.signed.pdf');

    const statusIn = () => within(screen.getByRole('complementary', { name: 'Sign document' })).queryByRole('status');
    fireEvent.click(screen.getByRole('tab', { name: 'a-2.pdf' }));
    expect(await screen.findByText('Page 1 of 2')).toBeTruthy();
    await within(screen.getByRole('complementary', { name: 'Sign document' })).findByRole('button', { name: 'Sign & save\u2026' });
    expect(statusIn()).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'c-4.pdf' }));
    expect(await screen.findByText('Page 1 of 4')).toBeTruthy();
    await waitFor(() => expect(statusIn()?.textContent).toContain('Saved to /d/c-4.signed.pdf'));
    expect(bridge.callsOf('sign_pdf')).toHaveLength(1);
  });

  it('after Replace identity no warning of the old identity or of its signatures stays shown', async () => {
    const OLD_WARNING = 'The certificate expired on 2026-01-01 00:00:00 UTC; import a current one to sign.';
    const SIGNED_WARNING = 'The signing certificate expires in 3 days.';
    const bridge = installFakeBridge({
      ...windowCalls,
      signing_identity: () => ({ subject_common_name: 'Old Signer', key_algorithm: 'Rsa', warnings: [OLD_WARNING] }),
      import_signing_certificate: () => ({ subject_common_name: 'New Signer', key_algorithm: 'Ecdsa(Secp384r1)', warnings: [] }),
      pick_save_path: (args) => String(args.defaultPath),
      sign_pdf: (args) => ({
        output_path: args.outputPath,
        signer_common_name: 'Old Signer',
        key_algorithm: 'Rsa',
        timestamped: false,
        warnings: [SIGNED_WARNING],
      }),
    });
    render(<App />);
    await openThree(bridge);
    act(() => bridge.emit('menu', 'sign_pades'));
    const panel = await screen.findByRole('complementary', { name: 'Sign document' });
    expect(await within(panel).findByText(OLD_WARNING)).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Sign & save\u2026' }));
    expect(await within(panel).findByText(SIGNED_WARNING)).toBeTruthy();

    fireEvent.click(within(panel).getByRole('button', { name: 'Replace identity\u2026' }));
    fireEvent.change(within(panel).getByRole('textbox', { name: 'Certificate chain (PEM)' }), { target: { value: '-----BEGIN CERTIFICATE-----' } });
    fireEvent.change(within(panel).getByRole('textbox', { name: 'Private key (PKCS#8 PEM)' }), { target: { value: '-----BEGIN PRIVATE KEY-----' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Import and replace' }));
    expect(await within(panel).findByText('Signing as New Signer \u00b7 Ecdsa(Secp384r1)')).toBeTruthy();
    expect(within(panel).queryByText(OLD_WARNING)).toBeNull();
    expect(within(panel).queryByText(SIGNED_WARNING)).toBeNull();
    expect(within(panel).queryByRole('status')).toBeNull();
  });
});

describe('the header, menus and the native menu', () => {
  it("Help opens the program's own pages through the core, also without a document; a failure is told", async () => {
    const bridge = installFakeBridge({
      list_recent_file_names: () => [],
      take_pending_open_paths: () => [],
      set_unsaved_state: () => null,
      menu_sync: () => null,
      open_help_page: (args) => {
        if (args.page === 'security') throw new Error('no browser');
        return null;
      },
      'plugin:dialog|message': () => 'Ok',
    });
    render(<App />);
    await waitFor(() => expect(bridge.callsOf('menu_sync')).toHaveLength(1));
    act(() => bridge.emit('menu', 'help'));
    act(() => bridge.emit('menu', 'help_security'));
    await waitFor(() => expect(bridge.callsOf('open_help_page')).toEqual([{ page: 'help' }, { page: 'security' }]));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|message').map((m) => m.message)).toEqual(['Could not open the help page: no browser']));
  });

  it('sends menu_sync on every change of document, tool or panel', async () => {
    const bridge = setup();
    render(<App />);
    await waitFor(() => expect(bridge.callsOf('menu_sync')).toHaveLength(1));
    expect(bridge.callsOf('menu_sync')[0]).toEqual({
      documentOpen: false,
      tool: 'cursor',
      panels: { thumbnails: false, outline: false, form: false, comments: false },
    });
    await act(async () => bridge.emit('open-document', '/d/a-2.pdf'));
    await waitFor(() => expect(bridge.callsOf('menu_sync').at(-1)?.documentOpen).toBe(true));
    act(() => bridge.emit('menu', 'tool_redact'));
    await waitFor(() => expect(bridge.callsOf('menu_sync').at(-1)?.tool).toBe('redact'));
    expect(screen.getByRole('button', { name: 'Redact', pressed: true })).toBeTruthy();
    act(() => bridge.emit('menu', 'panel_outline'));
    await waitFor(() => expect((bridge.callsOf('menu_sync').at(-1)?.panels as { outline: boolean }).outline).toBe(true));
    expect(screen.getByText('This PDF has no bookmarks.')).toBeTruthy();
    const sent = bridge.callsOf('menu_sync').length;
    act(() => bridge.emit('menu', 'no_such_item'));
    act(() => bridge.emit('menu', 'zoom_in'));
    await act(() => Promise.resolve());
    expect(bridge.callsOf('menu_sync')).toHaveLength(sent);
  });

  it('shows the tools in order and resets to Cursor when a document opens', async () => {
    const bridge = setup();
    render(<App />);
    await act(async () => bridge.emit('open-document', '/d/a-2.pdf'));
    const tools = within(await screen.findByRole('group', { name: 'Tool' })).getAllByRole('button');
    expect(tools.map((b) => b.textContent)).toEqual(['Cursor', 'Redact', 'Highlight', 'Ink', 'Note', 'Text', 'Shape', 'Sign', 'Measure']);
    fireEvent.click(screen.getByRole('button', { name: 'Shape' }));
    expect(screen.getByText('Drag to draw. Shapes are outlines \u2014 use Redact to remove content.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Black color' }));
    const eight = screen.getByRole('button', { name: 'Stroke 8 pt' });
    expect((eight as HTMLButtonElement).disabled).toBe(true);
    expect(eight.title).toBe(
      '8 pt isn\u2019t available in a near-black colour \u2014 a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.',
    );
    await act(async () => bridge.emit('open-document', '/d/b-3.pdf'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Cursor', pressed: true })).toBeTruthy());
  });

  it('"More" lists document items only with a document and closes on Escape, focus back on its button', async () => {
    const bridge = setup();
    render(<App />);
    const more = screen.getByRole('button', { name: 'More \u25be' });
    fireEvent.click(more);
    expect(menuItems().map((i) => i.textContent)).toEqual(['Check a redacted PDF\u2026', 'About Veskar\u2026']);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    await act(async () => bridge.emit('open-document', '/d/a-2.pdf'));
    fireEvent.click(screen.getByRole('button', { name: 'More \u25be' }));
    const items = menuItems();
    expect(items.map((i) => i.textContent?.replace('\u2713', ''))).toEqual([
      'Check a redacted PDF\u2026',
      'Page thumbnails',
      'Outline',
      'Form fields',
      'Comments',
      'Sign document (PAdES)',
      'Copy',
      'Replace selected text\u2026',
      'Select all text',
      'Print\u2026',
      'Bates numbering\u2026',
      'Export as PNG\u2026',
      'About Veskar\u2026',
    ]);
    expect((items[6] as HTMLButtonElement).disabled).toBe(true);
    expect((items[7] as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'More \u25be' }));
    fireEvent.click(screen.getByRole('button', { name: 'More \u25be' }));
    fireEvent(window, new Event('resize'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'More \u25be' }));
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: 'Outline' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('complementary', { name: 'Outline' })).toBeTruthy();
    for (const [item, heading] of [
      ['Print\u2026', 'Print'],
      ['About Veskar\u2026', 'About Veskar'],
    ] as const) {
      fireEvent.click(screen.getByRole('button', { name: 'More \u25be' }));
      fireEvent.click(screen.getByRole('menuitem', { name: item }));
      const dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByRole('heading', { name: heading })).toBeTruthy();
      fireEvent.keyDown(dialog, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    }
  });

  it('while an undo step runs, Undo and Redo are held and Save says so; the next click then steps again', async () => {
    setup();
    const doc = plainDoc('/d/a.pdf');
    const once = { ...doc, regions: [] };
    const hist = { past: [snapshotOf(once), snapshotOf(once)], future: [] };
    render(<App initialTabs={openInNewTab(noTabs, { ...doc, hist }).state} />);
    const undo = await screen.findByRole<HTMLButtonElement>('button', { name: 'Undo' });
    const redo = screen.getByRole<HTMLButtonElement>('button', { name: 'Redo' });
    fireEvent.click(undo);
    // The step has not answered yet: nothing looks ready that would ignore a click.
    expect([undo.disabled, redo.disabled]).toEqual([true, true]);
    screen.getByRole('button', { name: 'Working\u2026' });
    await waitFor(() => expect([undo.disabled, redo.disabled]).toEqual([false, false]));
    fireEvent.click(undo);
    await waitFor(() => expect([undo.disabled, redo.disabled]).toEqual([true, false]));
  });

  it("the header's Find opens the find bar and shows it open; Undo and Redo follow the history", async () => {
    setup();
    const doc = plainDoc('/d/a.pdf');
    render(<App initialTabs={openInNewTab(noTabs, { ...doc, hist: { past: [snapshotOf(doc)], future: [] } }).state} />);
    const undo = await screen.findByRole('button', { name: 'Undo' });
    const redo = screen.getByRole('button', { name: 'Redo' });
    // This platform's words: Ctrl off Apple systems.
    expect([undo.title, redo.title]).toEqual(['Undo (Ctrl+Z)', 'Redo (Ctrl+Shift+Z / Ctrl+Y)']);
    expect([(undo as HTMLButtonElement).disabled, (redo as HTMLButtonElement).disabled]).toEqual([false, true]);
    fireEvent.click(undo);
    await waitFor(() => expect((redo as HTMLButtonElement).disabled).toBe(false));
    expect((undo as HTMLButtonElement).disabled).toBe(true);
    const find = screen.getByRole('button', { name: 'Find', pressed: false });
    expect(find.title).toBe('Find / Replace (Ctrl+F)');
    fireEvent.click(find);
    expect(await screen.findByRole('textbox', { name: 'Find in document' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Find', pressed: true })).toBeTruthy();
  });

  it('a failing menu_sync changes nothing', async () => {
    // No menu_sync in this bridge: every call fails as an unknown command does.
    const failing = installFakeBridge({
      list_recent_file_names: () => [],
      take_pending_open_paths: () => [],
      read_file_bytes: () => [2, 80, 68, 70],
      check_pdf: () => ({ state: 'safe_to_send' }),
      set_unsaved_state: () => null,
    });
    render(<App />);
    await act(async () => failing.emit('open-document', '/d/a-2.pdf'));
    act(() => failing.emit('menu', 'tool_ink'));
    expect(await screen.findByText('Drag to draw freehand.')).toBeTruthy();
    expect(failing.callsOf('menu_sync').length).toBeGreaterThan(1);
  });
});

describe('pending work, closing and quitting', () => {
  it('the close question’s Save writes the edited copy, then closes; with a redaction pending it writes nothing and stays', async () => {
    const edited = plainDoc('/d/a.pdf');
    const cases: Array<[TabSnapshot, boolean]> = [
      [{ ...edited, hist: { past: [{ ...edited, ...edited.pdf }], future: [] } }, true],
      [dirtyDoc('/d/a.pdf'), false],
    ];
    for (const [doc, closes] of cases) {
      const bridge = installFakeBridge({
        list_recent_file_names: () => [],
        take_pending_open_paths: () => [],
        set_unsaved_state: () => null,
        menu_sync: () => null,
        'plugin:dialog|message': () => 'Save',
        'plugin:window|destroy': () => null,
        pick_save_path: (args) => args.defaultPath,
        write_file_bytes: () => ({ stripped_veskar_evidence: false }),
      });
      const { unmount } = render(<App initialTabs={openInNewTab(noTabs, doc).state} />);
      await act(async () => bridge.emit('close-requested', null));
      await waitFor(() => expect(bridge.callsOf('plugin:dialog|message')).toHaveLength(1));
      if (closes) {
        await waitFor(() => expect(bridge.callsOf('plugin:window|destroy')).toHaveLength(1));
        expect(bridge.callsOf('write_file_bytes').map((c) => c.path)).toEqual(['/d/a.edited.pdf']);
      } else {
        await screen.findByRole('dialog', { name: 'Apply your redactions first' });
        expect(bridge.callsOf('pick_save_path')).toEqual([]);
        expect(bridge.callsOf('plugin:window|destroy')).toEqual([]);
      }
      unmount();
      removeFakeBridge();
    }
  });

  it.each([
    ['close-requested', 'plugin:window|destroy'],
    ['quit-requested', 'plugin:process|exit'],
  ])('%s with nothing pending ends at once without a question', async (event, ending) => {
    const bridge = setup();
    render(<App />);
    await act(async () => bridge.emit('open-document', '/d/a-2.pdf'));
    await act(async () => bridge.emit(event, null));
    await waitFor(() => expect(bridge.callsOf(ending)).toHaveLength(1));
    expect(bridge.callsOf('plugin:dialog|message')).toHaveLength(0);
    if (ending === 'plugin:process|exit') expect(bridge.callsOf(ending)[0]).toEqual({ code: 0 });
  });

  it('the menu item "quit" with nothing pending exits with 0', async () => {
    const bridge = setup();
    render(<App />);
    await act(async () => bridge.emit('menu', 'quit'));
    await waitFor(() => expect(bridge.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]));
  });
});

describe('leaving with pending work', () => {
  function withTabs(...docs: Array<ReturnType<typeof plainDoc>>): TabsState {
    return docs.reduce((state, doc) => openInNewTab(state, doc).state, noTabs);
  }
  const severalTitle = 'Unsaved changes in several documents';
  // The documents' review session key: every fixture document holds the same bytes.
  const key = createHash('sha256').update(plainDoc('/d/x.pdf').pdf.bytes).digest('hex');

  it.each([
    ['only the active document', [plainDoc('/d/a.pdf'), dirtyDoc('/d/b.pdf')], 'Unsaved changes', null],
    ['one dirty parked tab, clean active', [dirtyDoc('/d/a.pdf'), plainDoc('/d/b.pdf')], severalTitle, 1],
    ['two parked and the active dirty', [dirtyDoc('/d/a.pdf'), dirtyDoc('/d/b.pdf'), dirtyDoc('/d/c.pdf')], severalTitle, 3],
  ])('%s: asks once; Cancel or a closed box keeps all, discarding ends', async (_name, docs, title, n) => {
    for (const [event, ending] of [
      ['close-requested', 'plugin:window|destroy'],
      ['quit-requested', 'plugin:process|exit'],
      ['menu', 'plugin:process|exit'],
    ] as const) {
      for (const answer of ['Cancel', null, title === severalTitle ? 'Discard All and Close' : 'Discard and Close']) {
        const bridge = setup({ answer });
        const { unmount } = render(<App initialTabs={withTabs(...docs)} />);
        await waitFor(() => expect(bridge.callsOf('set_unsaved_state')).toEqual([{ unsaved: true }]));
        await act(async () => bridge.emit(event, event === 'menu' ? 'quit' : null));
        await waitFor(() => expect(bridge.callsOf('plugin:dialog|message')).toHaveLength(1));
        const asked = bridge.callsOf('plugin:dialog|message')[0]!;
        expect(asked.title).toBe(title);
        if (n !== null) expect(String(asked.message).startsWith(`${n} open documents have edits`)).toBe(true);
        await act(() => new Promise((r) => setTimeout(r, 0)));
        // A review session cleared, as Discard does, and where in the calls.
        const cleared = () => bridge.calls.findIndex((c) => c.cmd === 'write_review_session' && c.args.contents === '' && c.args.key === key);
        if (answer === 'Cancel' || answer === null) {
          expect(bridge.callsOf(ending)).toHaveLength(0);
          expect(bridge.callsOf('set_unsaved_state')).toEqual([{ unsaved: true }]);
          expect(tabNames()).toHaveLength(docs.length);
          expect(cleared()).toBe(-1);
        } else {
          await waitFor(() => expect(bridge.callsOf(ending)).toHaveLength(1));
          // The documents let go take their review sessions with them, before the window goes.
          expect(cleared()).toBeGreaterThan(-1);
          expect(cleared()).toBeLessThan(bridge.calls.findIndex((c) => c.cmd === ending));
          const order = bridge.calls.map((c) => c.cmd).filter((c) => c === ending || c === 'set_unsaved_state');
          expect(order).toEqual(['set_unsaved_state', 'set_unsaved_state', ending]);
          expect(bridge.callsOf('set_unsaved_state')[1]).toEqual({ unsaved: false });
          expect(bridge.callsOf('plugin:dialog|message')).toHaveLength(1);
        }
        unmount();
        removeFakeBridge();
      }
    }
  });

  it('"Save" at the single question writes nothing and keeps the window', async () => {
    const bridge = setup({ answer: 'Save' });
    render(<App initialTabs={withTabs(dirtyDoc('/d/a.pdf'))} />);
    await act(async () => bridge.emit('close-requested', null));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|message')).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(bridge.callsOf('plugin:window|destroy')).toHaveLength(0);
    expect(bridge.calls.some((c) => c.cmd === 'write_file_bytes' || c.cmd === 'pick_save_path')).toBe(false);
  });

  it("closing a dirty tab asks in the shell's message box; Cancel leaves everything, OK closes and the flag follows", async () => {
    const answers = ['Cancel', 'Ok'];
    const bridge = installFakeBridge({
      list_recent_file_names: () => [],
      take_pending_open_paths: () => [],
      set_unsaved_state: () => null,
      menu_sync: () => null,
      'plugin:dialog|message': () => answers.shift() ?? null,
    });
    render(<App initialTabs={withTabs(plainDoc('/d/a.pdf'), dirtyDoc('/d/b.pdf'))} />);
    await screen.findByRole('tab', { name: 'b.pdf (unsaved edits)' });
    const asked = () => bridge.callsOf('plugin:dialog|message').map((m) => m.message);
    fireEvent.click(screen.getByRole('button', { name: 'Close b.pdf' }));
    await waitFor(() => expect(asked()).toEqual(['Close \u201cb.pdf\u201d? Its pending redactions and unsaved edits will be discarded.']));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(tabNames()).toEqual(['a.pdf', 'b.pdf (unsaved edits)']);
    expect(selectedTab()).toBe('b.pdf (unsaved edits)');
    fireEvent.click(screen.getByRole('button', { name: 'Close b.pdf' }));
    await waitFor(() => expect(tabNames()).toEqual(['a.pdf']));
    await waitFor(() => expect(bridge.callsOf('set_unsaved_state')).toEqual([{ unsaved: true }, { unsaved: false }]));
    fireEvent.click(screen.getByRole('button', { name: 'Close a.pdf' }));
    expect(asked()).toHaveLength(2);
  });

  it('a parked document comes back as it was left, without fitting the width again', async () => {
    const full = { ...fullDoc('/d/full.pdf'), pdf: { path: '/d/full.pdf', bytes: new Uint8Array([5, 1, 2]) } };
    const bridge = setup();
    render(<App initialTabs={withTabs(full, plainDoc('/d/b.pdf'))} />);
    fireEvent.click(await screen.findByRole('tab', { name: 'full.pdf (unsaved edits)' }));
    expect(await screen.findByText('Page 3 of 5')).toBeTruthy();
    expect(screen.getByText('1 redaction pending \u00b7 1 annotation')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Actual size (100%)' }).textContent).toBe('180%');
    expect(bridge.callsOf('set_unsaved_state')).toEqual([{ unsaved: true }]);
  });
});

describe('select all in view', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('names the pages in view for 5 seconds when not all are drawn', async () => {
    const bridge = setup();
    render(<App />);
    await act(async () => bridge.emit('open-document', '/d/a-2.pdf'));
    await screen.findByText('Page 1 of 2');
    await waitFor(() => expect(document.querySelector('[data-page-box="1"]')).not.toBeNull());
    vi.useFakeTimers();
    fireEvent.keyDown(window, { key: 'a', code: 'KeyA', ctrlKey: true });
    const note = 'Selected text on pages 1\u20131 of 2 (the pages currently in view)';
    expect(screen.getByText(note)).toBeTruthy();
    act(() => vi.advanceTimersByTime(4900));
    expect(screen.queryByText(note)).not.toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByText(note)).toBeNull();
  });
});
