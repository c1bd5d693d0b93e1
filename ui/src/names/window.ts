// The services name lists and replace use in the window: the message box,
// the save dialog, the image-over-text question, pdf.js and the survivor count.
import { pageViewBoxes } from '../delivery/useDelivery';
import { confirmInShell, showMessageDialog } from '../dialogs/messages';
import type { PlacedSignature } from '../edit/signatures';
import { confirmImagesOverTextInWindow } from '../edit/imageCheck';
import { pickOutputPath } from '../find/outputPath';
import { countRemaining, findRemainingStrings } from '../find/remaining';
import { searchDocument } from '../find/search';
import type { NamesServices } from './run';

export const CONFIRM_BUTTONS = { ok: 'Continue', cancel: 'Cancel' };

export function confirmInWindow(text: string): Promise<boolean> {
  return confirmInShell(text, { ok: CONFIRM_BUTTONS.ok });
}

export interface NamesWindow extends Pick<NamesServices, 'flow' | 'document' | 'ocrIndex' | 'pendingRegions' | 'showPending' | 'showPlanned'> {
  placedSignatures(): readonly PlacedSignature[];
  outputNameTemplate(): string | undefined;
}

export function windowNamesServices(w: NamesWindow): NamesServices {
  return {
    ...w,
    alert: (text) => showMessageDialog(text),
    confirm: confirmInWindow,
    pickOutputPath: (source) => pickOutputPath(source, w.outputNameTemplate()),
    imagesOverText: async () => {
      const doc = w.document();
      const placed = w.placedSignatures();
      return doc === null || placed.length === 0 || confirmImagesOverTextInWindow(doc.bytes, placed);
    },
    viewBox: async (page) => {
      const doc = w.document();
      if (doc === null) throw new Error('no document is open');
      const [box] = await pageViewBoxes(doc.bytes, [page]);
      return box!.viewBox;
    },
    search: searchDocument,
    countRemaining,
    findRemainingStrings,
  };
}
