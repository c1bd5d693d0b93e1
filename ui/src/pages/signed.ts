// A digitally signed document: any edit saved rewrites the whole file and
// breaks the signature, so every edit and save of one asks first, in the
// words the forms panel uses.
import { PDFDict, PDFDocument, PDFName, PDFSignature } from 'pdf-lib';

export const signedText = (names: readonly string[]) =>
  `This document is already digitally signed (${names.join(', ')}). Saving any change rewrites the whole file, which invalidates that signature \u2014 the document would still open, but it would no longer verify.`;

/** The question before changing a signed document: the signed text, a blank line, then |question|. */
export const signedConsent = (names: readonly string[], question: string) => `${signedText(names)}\n\n${question}`;

export const EDIT_ANYWAY = 'Make this change anyway?';
export const SAVE_ANYWAY = 'Save anyway?';

/** The names of the document's signature fields that hold a signature; none when the form cannot be read. */
export async function signedFieldNames(bytes: Uint8Array): Promise<string[]> {
  try {
    const doc = await PDFDocument.load(bytes, { updateMetadata: false });
    if (!(doc.catalog.lookup(PDFName.of('AcroForm')) instanceof PDFDict)) return [];
    return doc
      .getForm()
      .getFields()
      .filter((f) => f instanceof PDFSignature && f.acroField.dict.has(PDFName.of('V')))
      .map((f) => f.getName());
  } catch {
    // Unreadable here is unreadable to the edit too: it fails with its own message.
    return [];
  }
}
