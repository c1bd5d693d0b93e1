// The header's "More" pop-up: Verify always; with a document, the side panels,
// the selection's entries, print, Bates numbering and the PNG export; About.
// Entries the menu bar also has run under the menu bar's conditions (runMenu).
import type { MenuEntry } from '../model/menu';
import type { PanelId } from './commands';

export type Panels = Record<PanelId | 'signing', boolean>;
export const noPanels: Panels = { thumbnails: false, outline: false, form: false, comments: false, signing: false };

export interface MoreMenuInputs {
  verifying: boolean;
  verify: () => void;
  documentOpen: boolean;
  panels: Panels;
  togglePanel: (panel: keyof Panels) => void;
  /** The selection's entries, read when the pop-up opens. */
  selection: () => MenuEntry[];
  runMenu: (id: string) => void;
  openBates: () => void;
}

export function moreEntries({ verifying, verify, documentOpen, panels, togglePanel, selection, runMenu, openBates }: MoreMenuInputs): MenuEntry[] {
  return [
    {
      label: verifying ? 'Checking\u2026' : 'Check a redacted PDF\u2026',
      onChoose: verify,
      title: 'Open a redacted PDF and check its embedded audit report',
      disabled: verifying,
    },
    ...(!documentOpen
      ? []
      : [
          { label: 'Page thumbnails', onChoose: () => togglePanel('thumbnails'), checked: panels.thumbnails },
          { label: 'Outline', onChoose: () => togglePanel('outline'), checked: panels.outline },
          { label: 'Form fields', onChoose: () => togglePanel('form'), checked: panels.form },
          { label: 'Comments', onChoose: () => togglePanel('comments'), checked: panels.comments },
          { label: 'Sign document (PAdES)', onChoose: () => togglePanel('signing'), checked: panels.signing },
          ...selection(),
          { label: 'Print\u2026', onChoose: () => runMenu('print') },
          { label: 'Bates numbering\u2026', onChoose: openBates, title: 'Stamp sequential production numbers onto every page, before sealing' },
          {
            label: 'Export as PNG\u2026',
            onChoose: () => runMenu('export_png'),
            title: 'Export pages as PNG images \u2014 the pages selected in the Pages panel, or the whole document',
          },
        ]),
    { label: 'About Veskar\u2026', onChoose: () => runMenu('about') },
  ];
}
