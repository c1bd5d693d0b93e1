import { describe, expect, it } from 'vitest';
import { isApplePlatform, keyAction, menuAction, type CommandContext, type KeyContext, type KeyPress } from './commands';

const withDoc: CommandContext = {
  hasDocument: true,
  opening: false,
  working: false,
  dialogOpen: false,
  verifying: false,
  detectingPii: false,
  focusInField: false,
  pageCount: 5,
  pageSizeKnown: true,
  hasMatches: true,
  tabCount: 3,
};
const noDoc: CommandContext = { ...withDoc, hasDocument: false, pageCount: 0, pageSizeKnown: false, hasMatches: false, tabCount: 0 };
const working: CommandContext = { ...withDoc, working: true };
const dialog: CommandContext = { ...withDoc, dialogOpen: true };

describe('native menu ids', () => {
  // [id, with a document, without, while working, with a dialog open]
  const Y = true;
  const N = false;
  it.each([
    ['open', Y, Y, Y, Y],
    ['save', Y, N, N, Y],
    ['export_png', Y, N, N, N],
    ['verify', Y, Y, Y, N],
    ['print', Y, N, N, N],
    ['undo', Y, Y, N, N],
    ['redo', Y, Y, N, N],
    ['select_all', Y, N, Y, Y],
    ['find', Y, N, Y, Y],
    ['find_next', Y, N, Y, Y],
    ['tool_redact', Y, N, Y, Y],
    ['tool_signature', Y, N, Y, Y],
    ['panel_outline', Y, N, Y, Y],
    ['panel_form', Y, N, Y, Y],
    ['zoom_in', Y, N, Y, Y],
    ['zoom_fit_width', Y, N, Y, Y],
    ['detect_pii', Y, N, N, N],
    ['sign_pades', Y, Y, Y, Y],
    ['page_rotate_left', Y, N, N, Y],
    ['page_insert_after', Y, N, N, Y],
    ['page_merge', Y, N, N, Y],
    ['page_extract', Y, N, N, Y],
    ['page_delete', Y, N, N, Y],
    ['about', Y, Y, Y, Y],
    ['settings', Y, Y, Y, Y],
    ['proposals', Y, Y, Y, Y],
    ['help_security', Y, Y, Y, Y],
    ['quit', Y, Y, Y, Y],
    ['tool_eraser', N, N, N, N],
    ['panel_layers', N, N, N, N],
    ['no_such_item', N, N, N, N],
  ])('%s', (id, doc, none, busy, modal) => {
    expect([withDoc, noDoc, working, dialog].map((c) => menuAction(id, c) !== null)).toEqual([doc, none, busy, modal]);
  });

  it.each([
    ['open while opening', 'open', { opening: true }],
    ['verify while verifying', 'verify', { verifying: true }],
    ['find_prev without matches', 'find_prev', { hasMatches: false }],
    ['zoom_actual with the focus in a field', 'zoom_actual', { focusInField: true }],
    ['page_delete on a one-page document', 'page_delete', { pageCount: 1 }],
    ['page_rotate_right before the page size is known', 'page_rotate_right', { pageSizeKnown: false }],
    ['detect_pii while detecting', 'detect_pii', { detectingPii: true }],
  ])('does nothing for %s', (_name, id, change) => {
    expect(menuAction(id, { ...withDoc, ...change })).toBeNull();
  });

  it('maps ids to their actions', () => {
    expect(menuAction('tool_measure', withDoc)).toEqual({ kind: 'tool', tool: 'measure' });
    expect(menuAction('panel_thumbnails', withDoc)).toEqual({ kind: 'panel', panel: 'thumbnails' });
    expect(menuAction('zoom_fit', withDoc)).toEqual({ kind: 'zoom', op: 'fit' });
    expect(menuAction('page_rotate_left', withDoc)).toEqual({ kind: 'rotate', degrees: -90 });
  });
});

describe('keys', () => {
  const linux: KeyContext = { ...withDoc, apple: false, contextMenuOpen: false, findOpen: false };
  const mac: KeyContext = { ...linux, apple: true };
  function press(key: string, mods: Partial<KeyPress> = {}, code = ''): KeyPress {
    return { key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
  }
  const ctrl = { ctrlKey: true };
  const cmd = { metaKey: true };

  it.each([
    ['Ctrl+Z', press('z', ctrl), linux, { kind: 'undo' }],
    ['Ctrl+Shift+Z', press('Z', { ...ctrl, shiftKey: true }), linux, { kind: 'redo' }],
    ['Ctrl+Y', press('y', ctrl), linux, { kind: 'redo' }],
    ['Ctrl+Z in a text field', press('z', ctrl), { ...linux, focusInField: true }, null],
    ['Ctrl+Z with a dialog open', press('z', ctrl), { ...linux, dialogOpen: true }, null],
    ['Command+Z on Linux', press('z', cmd), linux, null],
    ['Command+Z on a Mac', press('z', cmd), mac, { kind: 'undo' }],
    ['Ctrl+Z on a Mac', press('z', ctrl), mac, null],
    ['Ctrl+F in a field', press('f', ctrl), { ...linux, focusInField: true }, { kind: 'find' }],
    ['Ctrl+G', press('g', ctrl), linux, { kind: 'find_next' }],
    ['Ctrl+Shift+G', press('G', { ...ctrl, shiftKey: true }), linux, { kind: 'find_prev' }],
    ['Ctrl+G without matches', press('g', ctrl), { ...linux, hasMatches: false }, null],
    ['Ctrl+A', press('a', ctrl), linux, { kind: 'select_all' }],
    ['Ctrl+A in a field', press('a', ctrl), { ...linux, focusInField: true }, null],
    ['Ctrl+=', press('=', ctrl), linux, { kind: 'zoom', op: 'in' }],
    ['Ctrl++', press('+', { ...ctrl, shiftKey: true }), linux, { kind: 'zoom', op: 'in' }],
    ['Ctrl+-', press('-', ctrl), linux, { kind: 'zoom', op: 'out' }],
    ['Ctrl+0', press('0', ctrl, 'Digit0'), linux, { kind: 'zoom', op: 'actual' }],
    ['Ctrl+0 in the page box', press('0', ctrl, 'Digit0'), { ...linux, focusInField: true }, null],
    ['Ctrl+Shift+0', press(')', { ...ctrl, shiftKey: true }, 'Digit0'), linux, { kind: 'zoom', op: 'fit' }],
    ['Ctrl+Alt+0', press('0', { ...ctrl, altKey: true }, 'Digit0'), linux, { kind: 'zoom', op: 'fit_width' }],
    ['Ctrl+Tab', press('Tab', ctrl), linux, { kind: 'tab', step: 1 }],
    ['Ctrl+Shift+Tab', press('Tab', { ...ctrl, shiftKey: true }), linux, { kind: 'tab', step: -1 }],
    ['Control+Tab on a Mac', press('Tab', ctrl), mac, { kind: 'tab', step: 1 }],
    ['Ctrl+Alt+Tab', press('Tab', { ...ctrl, altKey: true }), linux, null],
    ['Ctrl+Tab with one tab', press('Tab', ctrl), { ...linux, tabCount: 1 }, null],
    ['Ctrl+Tab with a Check tab in front', press('Tab', ctrl), { ...linux, ...noDoc, tabCount: 2 }, { kind: 'tab', step: 1 }],
    ['Home', press('Home'), linux, { kind: 'page', to: 'first' }],
    ['End in a field', press('End'), { ...linux, focusInField: true }, null],
    ['Page Down', press('PageDown'), linux, { kind: 'page', to: 'next' }],
    ['Page Up', press('PageUp'), linux, { kind: 'page', to: 'previous' }],
    ['Escape with the find bar open', press('Escape'), { ...linux, findOpen: true }, { kind: 'escape' }],
    ['Escape with nothing open', press('Escape'), linux, null],
    ['Ctrl+P', press('p', ctrl), linux, { kind: 'print' }],
    ['Ctrl+P without a document', press('p', ctrl), { ...linux, ...noDoc }, null],
    ['Command+P on a Mac', press('p', cmd), mac, { kind: 'print' }],
    ['Ctrl+P while working', press('p', ctrl), { ...linux, working: true }, null],
    ['Ctrl+F without a document', press('f', ctrl), { ...linux, ...noDoc }, null],
    ['Home without a document', press('Home'), { ...linux, ...noDoc }, null],
    ['a plain letter', press('z'), linux, null],
  ])('%s', (_name, key, context, action) => {
    expect(keyAction(key, context)).toEqual(action);
  });

  it.each([
    ['MacIntel', '', true],
    ['', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', true],
    ['iPad', '', true],
    ['ipod', '', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', false],
    ['Win32', '', false],
  ])('platform %s / %s is Apple: %s', (platform, agent, apple) => {
    expect(isApplePlatform(platform, agent)).toBe(apple);
  });
});
