// A digitally signed document: any edit saved rewrites the whole file and
// breaks the signature, so every edit and save of one asks first, in the
// words the forms panel uses.
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRef, PDFSignature } from 'pdf-lib';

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

/** The question before a redacted output of a signed document is made; its buttons follow. */
export const unsignedOutputQuestion = (names: readonly string[]) =>
  `This document is digitally signed (${names.join(', ')}). The redacted copy cannot carry that signature: ` +
  'redacting changes the document the signature vouches for, so the copy is written without it, and its report ' +
  'says what was removed instead. The original file keeps its signature.';
export const CONTINUE_UNSIGNED = 'Continue without the signature';
export const STOP = 'Stop';

/**
 * The bytes without their signatures: every signature field that holds a
 * signature is removed with its widgets and its signature value, and so is
 * the catalog's /Perms, which points at one. What a redaction then proves
 * is its own; a signature over other bytes would vouch for nothing.
 */
export async function withoutSignatures(bytes: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  if (!(doc.catalog.lookup(PDFName.of('AcroForm')) instanceof PDFDict)) return bytes;
  const form = doc.getForm();
  const signed = form.getFields().filter((f) => f instanceof PDFSignature && f.acroField.dict.has(PDFName.of('V')));
  if (signed.length === 0) return bytes;
  const ctx = doc.context;
  for (const field of signed) {
    // Not the form's removeField, which fails on a widget without an appearance (an invisible signature).
    const gone = new Set<string>([field.ref.toString()]);
    for (const widget of field.acroField.getWidgets()) {
      const ref = ctx.getObjectRef(widget.dict);
      if (ref !== undefined) gone.add(ref.toString());
    }
    const without = (list: PDFArray | undefined) => {
      for (let i = (list?.size() ?? 0) - 1; i >= 0; i--) {
        const entry = list!.get(i);
        if (entry instanceof PDFRef && gone.has(entry.toString())) list!.remove(i);
      }
    };
    for (const page of doc.getPages()) without(page.node.Annots());
    without(field.acroField.getParent()?.Kids() ?? form.acroForm.Fields());
    const value = field.acroField.dict.get(PDFName.of('V'));
    if (value instanceof PDFRef) ctx.delete(value);
    for (const ref of gone) {
      const [number, generation] = ref.split(' ');
      ctx.delete(PDFRef.of(Number(number), Number(generation)));
    }
  }
  const perms = doc.catalog.get(PDFName.of('Perms'));
  doc.catalog.delete(PDFName.of('Perms'));
  if (perms instanceof PDFRef) doc.context.delete(perms);
  if (!form.getFields().some((f) => f instanceof PDFSignature)) form.acroForm.dict.delete(PDFName.of('SigFlags'));
  return doc.save({ updateFieldAppearances: false });
}
