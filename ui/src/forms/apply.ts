// The window's Apply of the forms panel: one undoable page edit, with the
// refusals and the notes the user needs before filing the result.
import type { EditWindow } from '../pages/edit';
import { editDocument } from '../pages/edit';
import { fillForm, signedText, XFA_DYNAMIC_TEXT, XFA_TEXT, type FormFillResult, type FormInfo } from './forms';

const names = (list: readonly string[]) => list.join(', ');

const REFUSAL_NOTES = {
  'skipped-values': 'The form was NOT flattened, so you can fix these values and try again.',
  'unrenderable-values':
    "The form was NOT flattened: flattening bakes each field's on-screen appearance into the page, and those values have none, so they would have been lost for good.",
  'signature-field': 'The form was NOT flattened: this document has a signature field, and flattening deletes every field \u2014 the signature among them.',
  'calculated-fields':
    'The form was NOT flattened: this form has a calculated field whose value is worked out by JavaScript that Veskar does not run, so the flattened copy could show a stale number. Open it in a PDF viewer to let the calculation run, then flatten there.',
} as const;

/** The notes of a fill, joined with blank lines; "" when none applies. */
export function formNotes(result: FormFillResult, filled: readonly string[]): string {
  const notes: string[] = [];
  if (result.skipped.length > 0) notes.push(`${result.skipped.length} field value(s) could not be applied and were left unchanged: ${names(result.skipped)}.`);
  if (result.tooLong.length > 0)
    notes.push(
      `${result.tooLong.length} value(s) are longer than their field allows, so they were not applied and are still typed in the form panel: ${result.tooLong
        .map((t) => `${t.name} (at most ${t.maxLength} characters)`)
        .join(', ')}. Shorten them and apply again.`,
    );
  if (result.unencodable.length > 0)
    notes.push(
      `${result.unencodable.length} value(s) were saved but can't be drawn with the standard form font (non-Latin characters): ${names(result.unencodable)}. Most PDF viewers will draw them from their own fonts when the file is opened; Veskar's preview cannot.`,
    );
  if (result.unflattenable.length > 0)
    notes.push(`${result.unflattenable.length} field(s) have no appearance that can be drawn into the page: ${names(result.unflattenable)}.`);
  if (result.overflowing.length > 0)
    notes.push(
      `${result.overflowing.length} value(s) don't fit their field: ${names(result.overflowing)}. The page shows only part of each while the file keeps the whole value, where anyone can read it \u2014 shorten them, or widen the field in a PDF viewer.`,
    );
  const scriptedFilled = result.scripted.filter((n) => filled.includes(n));
  if (scriptedFilled.length > 0)
    notes.push(
      `${scriptedFilled.length} filled field(s) carry JavaScript formatting or validation that Veskar does not run: ${names(scriptedFilled)}. Your value is stored exactly as typed, and a viewer may re-format or reject it \u2014 check them before filing.`,
    );
  if (result.flattenRefusal !== null) notes.push(REFUSAL_NOTES[result.flattenRefusal]);
  return notes.join('\n\n');
}

/** Lets the window draw the busy state before the fill, which runs without a break. */
function paintFirst(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') return resolve();
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

export interface FormWindow extends EditWindow {
  ask(text: string): Promise<boolean>;
  /** Shows the notes of a fill. */
  tell(text: string): void;
}

/** Whether the values were applied, every one of them. */
export async function applyForm(w: FormWindow, form: FormInfo, values: Readonly<Record<string, string>>, flatten: boolean): Promise<boolean> {
  if (form.xfa !== null) {
    w.fail(form.xfa.dynamic ? XFA_DYNAMIC_TEXT : XFA_TEXT);
    return false;
  }
  let allowSignedDocument = false;
  if (form.signed) {
    const signed = form.fields.filter((f) => f.signed === true).map((f) => f.name);
    if (!(await w.ask(`${signedText(signed)}\n\nApply these values anyway?`))) return false;
    allowSignedDocument = true;
  }
  const doc = w.doc();
  let result: FormFillResult | null = null;
  // A refusal keeps the bytes: editDocument shows its message and changes nothing.
  const done = await editDocument(
    w,
    async (bytes) => {
      await paintFirst();
      const filled = await fillForm(bytes, values, flatten, { allowSignedDocument });
      result = filled;
      return filled.bytes;
    },
    undefined,
    {},
    true,
  );
  // Applied, the typed values are the document's own: nothing typed is left
  // waiting but a value too long for its field, which stays as typed.
  const tooLong = (result as FormFillResult | null)?.tooLong ?? [];
  if (done && doc !== null)
    w.update(doc, () => ({ formValues: Object.fromEntries(tooLong.filter((t) => Object.hasOwn(values, t.name)).map((t) => [t.name, values[t.name]!])) }));
  const notes = result === null ? '' : formNotes(result, Object.keys(values));
  if (done && notes !== '') w.tell(notes);
  return done && tooLong.length === 0;
}
