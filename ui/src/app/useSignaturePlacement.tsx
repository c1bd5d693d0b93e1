// Visible signatures in the window: the library beside the page while the
// Sign tool is chosen, and the click that places the armed one on a page.
import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { PdfDocument } from '../bridge/pdf';
import { pageClickPoint } from '../edit/placeOnPage';
import { SignaturePanel } from '../edit/SignaturePanel';
import { placeSignature } from '../edit/signatures';
import { useSignatureLibrary } from '../edit/useSignatureLibrary';
import type { TabSnapshot } from '../tabs/document';
import { withUndoStep } from '../tabs/history';

export interface SignaturePlacementDeps {
  /** The Sign tool is chosen. */
  signTool: boolean;
  documentOpen: boolean;
  doc: PdfDocument | null;
  busy: boolean;
  widthPt: number;
  onWidthPt: (widthPt: number) => void;
  updateActive: (change: (doc: TabSnapshot) => Partial<TabSnapshot>) => void;
}

export function useSignaturePlacement({ signTool, documentOpen, doc, busy, widthPt, onWidthPt, updateActive }: SignaturePlacementDeps) {
  const signatures = useSignatureLibrary();
  const [armedSignature, setArmedSignature] = useState<string | null>(null);

  // With the Sign tool and a signature armed, a click on a page places it there.
  const placeArmed = (event: ReactMouseEvent) => {
    const signature = signatures.saved.find((s) => s.id === armedSignature);
    if (!signTool || signature === undefined || doc === null || busy) return;
    const width = widthPt;
    pageClickPoint(doc, event.target, event.clientX, event.clientY).then(
      (click) => {
        if (click === null) return;
        const placed = placeSignature(signature, click.page, click.point, width, crypto.randomUUID(), click.rotation);
        updateActive((now) => withUndoStep(now, { placedSigs: [...now.placedSigs, placed] }));
      },
      (error: unknown) => console.warn('the signature could not be placed:', error),
    );
  };

  const panel = documentOpen && signTool && (
    <aside className="w-72 overflow-auto border-l border-neutral-300 bg-white">
      <SignaturePanel
        saved={signatures.saved}
        onSavedChange={signatures.setSaved}
        armedId={armedSignature}
        onArm={setArmedSignature}
        widthPt={widthPt}
        onWidthPt={onWidthPt}
        remember={signatures.remember}
        onRemember={signatures.setRemember}
        storageError={signatures.error}
      />
    </aside>
  );
  return { placeArmed, panel };
}
