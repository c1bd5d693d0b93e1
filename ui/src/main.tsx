import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { readOwnAnnotations } from './edit/annotationPdf';
import { editFonts } from './edit/fonts';
import { burnAnnotationsAndSignatures } from './edit/signaturePdf';
import { registerBurner, writesOwnAnnotations } from './edit/burn';
import { confirmImagesOverTextInWindow } from './edit/imageCheck';
import { pushStoredAcceptInApp } from './settings/stores';
import './index.css';

// Once per start: the core's proposals switch follows the user's last choice.
pushStoredAcceptInApp();
// Plain copies carry the own annotations and the placed signatures; a file that
// had annotations of ours is rewritten even when the user removed them all.
registerBurner({
  burn: (doc) => burnAnnotationsAndSignatures(doc.pdf.bytes, doc.annotations, doc.placedSigs, writesOwnAnnotations(doc), editFonts),
  annotate: (doc) => burnAnnotationsAndSignatures(doc.pdf.bytes, doc.annotations, [], true, editFonts),
  readBack: readOwnAnnotations,
  mayCover: (doc) => confirmImagesOverTextInWindow(doc.pdf.bytes, doc.placedSigs),
});

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
// The window tests' hook and its drivers are loaded only in a browser under
// automation (which the shipped program refuses), so the entry the program
// runs never carries them. The interface is drawn once the hook is in place:
// a test that sees the interface can use the hook.
const automation =
  navigator.webdriver === true
    ? import('./testing/automation').then(
        (hook) => hook.installAutomationHook(),
        (error: unknown) => console.error('the automation hook did not load:', error),
      )
    : Promise.resolve();
void automation.then(() =>
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
