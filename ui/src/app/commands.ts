// The window's commands from the native menu bar and from the keyboard, as
// pure decisions: given what the window is doing, which action (if any) an
// id or a key press asks for. The window then runs the action.
import { isToolId, type Action, type PanelId, type ZoomOp } from '../model/actions';

export { TOOLS, isToolId, type Action, type PanelId, type ToolId, type ZoomOp } from '../model/actions';

/** What the window is doing when a command arrives. */
export interface CommandContext {
  hasDocument: boolean;
  opening: boolean;
  /** An editing or output operation is running. */
  working: boolean;
  dialogOpen: boolean;
  verifying: boolean;
  detectingPii: boolean;
  focusInField: boolean;
  pageCount: number;
  /** The current page's size has been read. */
  pageSizeKnown: boolean;
  hasMatches: boolean;
  tabCount: number;
}

const PANELS: Record<string, PanelId> = {
  panel_thumbnails: 'thumbnails',
  panel_outline: 'outline',
  panel_form: 'form',
  panel_comments: 'comments',
};

const ZOOMS: Record<string, ZoomOp> = {
  zoom_in: 'in',
  zoom_out: 'out',
  zoom_actual: 'actual',
  zoom_fit: 'fit',
  zoom_fit_width: 'fit_width',
};

/** The action a native menu item asks for now, or null. */
export function menuAction(id: string, c: CommandContext): Action | null {
  const doc = c.hasDocument;
  const free = doc && !c.working;
  const idle = free && !c.dialogOpen;
  const pageEdit = free && c.pageSizeKnown;
  if (id.startsWith('tool_')) {
    const tool = id.slice(5);
    return doc && isToolId(tool) ? { kind: 'tool', tool } : null;
  }
  const panel = PANELS[id];
  if (panel !== undefined) return doc ? { kind: 'panel', panel } : null;
  const zoom = ZOOMS[id];
  if (zoom !== undefined) return doc && !c.focusInField ? { kind: 'zoom', op: zoom } : null;
  switch (id) {
    case 'open':
      return c.opening ? null : { kind: 'open' };
    case 'save':
      return free ? { kind: 'save' } : null;
    case 'export_png':
      return idle ? { kind: 'export_png' } : null;
    case 'verify':
      return c.verifying || c.dialogOpen ? null : { kind: 'verify' };
    case 'print':
      return idle ? { kind: 'print' } : null;
    case 'undo':
    case 'redo':
      return c.working || c.dialogOpen ? null : { kind: id };
    case 'select_all':
      return doc ? { kind: 'select_all' } : null;
    case 'find':
      return doc ? { kind: 'find' } : null;
    case 'find_next':
    case 'find_prev':
      return doc && c.hasMatches ? { kind: id } : null;
    case 'detect_pii':
      return idle && !c.detectingPii ? { kind: 'detect_pii' } : null;
    case 'sign_pades':
      return { kind: 'sign_pades' };
    case 'page_rotate_left':
      return pageEdit ? { kind: 'rotate', degrees: -90 } : null;
    case 'page_rotate_right':
      return pageEdit ? { kind: 'rotate', degrees: 90 } : null;
    case 'page_insert_after':
      return pageEdit ? { kind: 'insert_after' } : null;
    case 'page_merge':
      return free ? { kind: 'merge' } : null;
    case 'page_extract':
      return free ? { kind: 'extract' } : null;
    case 'page_delete':
      return pageEdit && c.pageCount > 1 ? { kind: 'delete_page' } : null;
    case 'about':
    case 'settings':
    case 'proposals':
    case 'help':
    case 'help_security':
    case 'quit':
      return { kind: id };
    default:
      return null;
  }
}

export { isApplePlatform } from '../dialogs/platformWords';

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext extends CommandContext {
  apple: boolean;
  contextMenuOpen: boolean;
  findOpen: boolean;
}

function digit0(e: KeyPress): boolean {
  return e.code === 'Digit0' || e.code === 'Numpad0' || e.key === '0';
}

/** The action a key press asks for now, or null (the key then does what it does anyway). */
export function keyAction(e: KeyPress, c: KeyContext): Action | null {
  const mod = c.apple ? e.metaKey : e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const doc = c.hasDocument;
  const outside = !c.focusInField;
  const undoable = !c.working && !c.dialogOpen;

  if (mod && key === 'p' && !e.shiftKey && !e.altKey) return doc && !c.working && !c.dialogOpen ? { kind: 'print' } : null;
  // Tabs step with a Check or folder tab in front too: it holds no document, but it is a tab.
  if (e.key === 'Tab' && e.ctrlKey && !e.metaKey && !e.altKey) return c.tabCount > 1 ? { kind: 'tab', step: e.shiftKey ? -1 : 1 } : null;
  if (!doc) return null;
  if (mod && !e.altKey) {
    if (key === 'f' && !e.shiftKey) return { kind: 'find' };
    if (key === 'g') return c.hasMatches ? { kind: e.shiftKey ? 'find_prev' : 'find_next' } : null;
    if (!outside) return null;
    if (key === 'a' && !e.shiftKey) return { kind: 'select_all' };
    if (key === 'z') return undoable ? { kind: e.shiftKey ? 'redo' : 'undo' } : null;
    if (key === 'y' && !e.shiftKey) return undoable ? { kind: 'redo' } : null;
    if (key === '=' || key === '+') return { kind: 'zoom', op: 'in' };
    if (key === '-' || key === '\u2212') return { kind: 'zoom', op: 'out' };
    if (digit0(e)) return { kind: 'zoom', op: e.shiftKey ? 'fit' : 'actual' };
    return null;
  }
  if (mod && e.altKey && !e.shiftKey && digit0(e)) return outside ? { kind: 'zoom', op: 'fit_width' } : null;
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  if (e.key === 'Escape') return c.contextMenuOpen || c.findOpen ? { kind: 'escape' } : null;
  if (!outside || e.shiftKey) return null;
  if (e.key === 'Home') return { kind: 'page', to: 'first' };
  if (e.key === 'End') return { kind: 'page', to: 'last' };
  if (e.key === 'PageUp') return { kind: 'page', to: 'previous' };
  if (e.key === 'PageDown') return { kind: 'page', to: 'next' };
  return null;
}
