// The window's commands: one action, whether it comes from the native menu,
// a key, "More" or a button, runs through one switch against the window's
// current state. Menu items and keys are decided by what the window is doing
// (commands.ts); the handlers are always the latest render's.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { onMenu } from '../bridge/shell';
import type { FindCommand } from '../find/useMarking';
import type { FitMode } from '../view/zoom';
import { isApplePlatform, keyAction, menuAction, type Action, type CommandContext, type PanelId, type ToolId } from './commands';
import { useShellEvent } from './useShellEvent';

/** What each action does in the window. */
export interface CommandHandlers {
  /** The page work's own actions (print, export, page edits, ...); true when it took the action. */
  pageWork(action: Action): boolean;
  open(): void;
  save(): void;
  verify(): void;
  selectAll(): void;
  tool(tool: ToolId): void;
  panel(panel: PanelId | 'signing'): void;
  zoomStep(step: 1 | -1): void;
  actualSize(): void;
  fit(mode: FitMode): void;
  settings(): void;
  proposals(): void;
  about(): void;
  help(page: 'help' | 'security'): void;
  quit(): void;
  tab(step: 1 | -1): void;
  page(to: 'first' | 'last' | 'previous' | 'next'): void;
  find(command: FindCommand): void;
  detectPii(): void;
  escape(): void;
  history(step: 'undo' | 'redo'): void;
}

export function runAction(action: Action, h: CommandHandlers): void {
  if (h.pageWork(action)) return;
  switch (action.kind) {
    case 'open':
      return h.open();
    case 'save':
      return h.save();
    case 'verify':
      return h.verify();
    case 'select_all':
      return h.selectAll();
    case 'tool':
      return h.tool(action.tool);
    case 'panel':
      return h.panel(action.panel);
    case 'sign_pades':
      return h.panel('signing');
    case 'zoom':
      if (action.op === 'in' || action.op === 'out') return h.zoomStep(action.op === 'in' ? 1 : -1);
      if (action.op === 'actual') return h.actualSize();
      return h.fit(action.op === 'fit' ? 'page' : 'width');
    case 'settings':
      return h.settings();
    case 'proposals':
      return h.proposals();
    case 'about':
      return h.about();
    case 'help':
    case 'help_security':
      return h.help(action.kind === 'help' ? 'help' : 'security');
    case 'quit':
      return h.quit();
    case 'tab':
      return h.tab(action.step);
    case 'page':
      return h.page(action.to);
    case 'find':
    case 'find_next':
    case 'find_prev':
      return h.find(action.kind);
    case 'detect_pii':
      return h.detectPii();
    case 'escape':
      return h.escape();
    case 'undo':
    case 'redo':
      return h.history(action.kind);
    default:
      // The features behind the other commands add themselves here.
      return;
  }
}

export interface CommandSources {
  handlers: CommandHandlers;
  context: () => CommandContext;
  contextMenuOpen: boolean;
  findOpen: boolean;
}

/** Runs the native menu's items and the window's keys; returns |runMenu|, which runs a menu id under the menu bar's conditions. */
export function useCommands({ handlers, context, contextMenuOpen, findOpen }: CommandSources) {
  const latest = useRef({ handlers, context, findOpen });
  latest.current = { handlers, context, findOpen };

  // The "More" entries that the menu bar also has run under the menu bar's conditions.
  const runMenu = useCallback((id: string) => {
    const action = menuAction(id, latest.current.context());
    if (action !== null) runAction(action, latest.current.handlers);
  }, []);
  useShellEvent(onMenu, runMenu);

  const apple = useMemo(() => isApplePlatform(navigator.platform ?? '', navigator.userAgent), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      const action = keyAction(event, { ...now.context(), apple, contextMenuOpen, findOpen: now.findOpen });
      if (action === null) return;
      event.preventDefault();
      runAction(action, now.handlers);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [apple, contextMenuOpen]);
  return { runMenu, apple };
}
