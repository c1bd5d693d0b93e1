// What the window can be asked to do, from its menus, keys and tool bars: the
// tools and the actions. The window decides when each applies and runs it.

export const TOOLS = [
  { id: 'cursor', label: 'Cursor' },
  { id: 'redact', label: 'Redact' },
  { id: 'highlight', label: 'Highlight' },
  { id: 'ink', label: 'Ink' },
  { id: 'note', label: 'Note' },
  { id: 'text', label: 'Text' },
  { id: 'shape', label: 'Shape' },
  { id: 'signature', label: 'Sign' },
  { id: 'measure', label: 'Measure' },
] as const;

export type ToolId = (typeof TOOLS)[number]['id'];

export function isToolId(value: string): value is ToolId {
  return TOOLS.some((tool) => tool.id === value);
}

export type PanelId = 'thumbnails' | 'outline' | 'form' | 'comments';
export type ZoomOp = 'in' | 'out' | 'actual' | 'fit' | 'fit_width';

export type Action =
  | { kind: 'open' }
  | { kind: 'save' }
  | { kind: 'export_png' }
  | { kind: 'verify' }
  | { kind: 'print' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'select_all' }
  | { kind: 'find' }
  | { kind: 'find_next' }
  | { kind: 'find_prev' }
  | { kind: 'tool'; tool: ToolId }
  | { kind: 'panel'; panel: PanelId }
  | { kind: 'zoom'; op: ZoomOp }
  | { kind: 'detect_pii' }
  | { kind: 'sign_pades' }
  | { kind: 'rotate'; degrees: -90 | 90 }
  | { kind: 'insert_after' }
  | { kind: 'merge' }
  | { kind: 'extract' }
  | { kind: 'delete_page' }
  | { kind: 'about' }
  | { kind: 'settings' }
  | { kind: 'proposals' }
  | { kind: 'help' }
  | { kind: 'help_security' }
  | { kind: 'quit' }
  | { kind: 'tab'; step: 1 | -1 }
  | { kind: 'page'; to: 'first' | 'last' | 'previous' | 'next' }
  | { kind: 'escape' };
