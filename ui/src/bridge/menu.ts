// The native menu bar's state: which items are enabled and checked follows the
// window, told through this one command.
import { invoke } from './invoke';

export interface MenuState {
  documentOpen: boolean;
  tool: string;
  panels: { thumbnails: boolean; outline: boolean; form: boolean; comments: boolean };
}

/** Failures are ignored: a menu a step behind is better than a window that stops. */
export async function menuSync(state: MenuState): Promise<void> {
  try {
    await invoke('menu_sync', { documentOpen: state.documentOpen, tool: state.tool, panels: { ...state.panels } });
  } catch {
    // the menu keeps its previous state
  }
}
