// A PDF's AcroForm as the forms panel shows it, and filling it with pdf-lib on
// the bytes in memory. Conservative by design: a form that also carries XFA is
// refused (its XML copy cannot be written), a signed document needs consent,
// and flattening is refused whenever it could lose a value, delete a
// signature, freeze a stale calculated number or bake an old appearance.
import {
  PDFArray,
  PDFBool,
  PDFCheckBox,
  PDFDict,
  PDFDocument,
  PDFDropdown,
  PDFName,
  PDFOptionList,
  PDFRadioGroup,
  PDFRef,
  PDFSignature,
  PDFStream,
  PDFTextField,
  StandardFonts,
  type PDFField,
  type PDFForm,
} from 'pdf-lib';
import { textFieldAppearance } from './textAppearance';
import { signedText } from '../pages/signed';

export type FormFieldType = 'text' | 'checkbox' | 'dropdown' | 'radio' | 'optionlist' | 'signature' | 'other';

export interface FormField {
  name: string;
  type: FormFieldType;
  value: string;
  options?: string[];
  scripted?: true;
  calculated?: true;
  signed?: boolean;
  /** A text field whose value may span lines (/Ff bit 13): its line breaks are part of the value. */
  multiline?: true;
  /** A text field's /MaxLen: the most characters its value may hold. */
  maxLength?: number;
}

export interface FormInfo {
  fields: FormField[];
  xfa: null | { dynamic: boolean };
  signed: boolean;
}

export type FlattenRefusal = 'skipped-values' | 'unrenderable-values' | 'signature-field' | 'calculated-fields';

/** A typed value longer than its field's /MaxLen, which is never applied cut short. */
export interface TooLongValue {
  name: string;
  maxLength: number;
}

export interface FormFillResult {
  bytes: Uint8Array;
  skipped: string[];
  /** Values longer than their field allows: not applied, and not among |skipped|. */
  tooLong: TooLongValue[];
  unencodable: string[];
  /** Fields whose widgets have no appearance a flattened page could show. */
  unflattenable: string[];
  scripted: string[];
  /** Text fields given a value longer than a widget of theirs can show. */
  overflowing: string[];
  flattened: boolean;
  flattenRefusal: FlattenRefusal | null;
}

// The smallest size an automatically sized field is drawn at, as pdf-lib draws it.
const SMALLEST_AUTO_SIZE = 4;
// Inside a widget's border, what the text of pdf-lib's appearance may use.
const FIELD_PADDING = 2;

/** The font size a default appearance names; 0 (sized to fit) when it names none. */
function sizeOfAppearance(da: string | undefined): number {
  const m = [...(da ?? '').matchAll(/(\d*\.\d+|\d+)\s+Tf/g)].at(-1);
  const size = Number(m?.[1]);
  return Number.isFinite(size) ? size : 0;
}

/**
 * Whether |value| fits every widget of the text field when drawn in
 * |font|: on one line across its width, or, for a multi-line field, in
 * lines broken at spaces down its height. A field sized to fit is judged at
 * the smallest size it would shrink to.
 */
export function valueFits(field: PDFTextField, value: string, font: { widthOfTextAtSize(text: string, size: number): number }): boolean {
  const named = sizeOfAppearance(field.acroField.getDefaultAppearance());
  const size = named > 0 ? named : SMALLEST_AUTO_SIZE;
  const multiline = field.isMultiline();
  return field.acroField.getWidgets().every((widget) => {
    const { width, height } = widget.getRectangle();
    const across = Math.abs(width) - 2 * FIELD_PADDING;
    const down = Math.abs(height) - 2 * FIELD_PADDING;
    if (!multiline) return font.widthOfTextAtSize(value.replace(/[\r\n]+/g, ' '), size) <= across;
    let lines = 0;
    for (const paragraph of value.split(/\r\n|\r|\n/)) {
      let line = '';
      lines++;
      for (const word of paragraph.split(' ')) {
        const tried = line === '' ? word : `${line} ${word}`;
        if (line !== '' && font.widthOfTextAtSize(tried, size) > across) {
          lines++;
          line = word;
        } else line = tried;
        if (font.widthOfTextAtSize(line, size) > across) return false;
      }
    }
    return lines * size * 1.2 <= down;
  });
}

export const XFA_DYNAMIC_TEXT =
  'This is a dynamic XFA form. Its fields are built by Adobe Reader from XML that Veskar cannot read or write, so filling it here would produce a file with the XFA form removed and the answers in the wrong place. Fill it in Adobe Reader instead.';
export const XFA_TEXT =
  'This form carries XFA (XML Forms Architecture) data alongside its AcroForm fields. Veskar cannot write the XFA copy, so filling it here would leave the two copies disagreeing about the answers. Fill it in Adobe Reader instead.';
export { signedText };

export class FormFillRefusedError extends Error {
  constructor(
    readonly reason: 'xfa' | 'signed-document',
    message: string,
  ) {
    super(message);
    this.name = 'FormFillRefusedError';
  }
}

function fieldType(field: PDFField): FormFieldType {
  if (field instanceof PDFTextField) return 'text';
  if (field instanceof PDFCheckBox) return 'checkbox';
  if (field instanceof PDFDropdown) return 'dropdown';
  if (field instanceof PDFRadioGroup) return 'radio';
  if (field instanceof PDFOptionList) return 'optionlist';
  if (field instanceof PDFSignature) return 'signature';
  return 'other';
}

function fieldValue(field: PDFField): string {
  if (field instanceof PDFTextField) return field.getText() ?? '';
  if (field instanceof PDFCheckBox) return field.isChecked() ? 'true' : 'false';
  if (field instanceof PDFDropdown || field instanceof PDFOptionList) return field.getSelected()[0] ?? '';
  if (field instanceof PDFRadioGroup) return field.getSelected() ?? '';
  return '';
}

function fieldOptions(field: PDFField): string[] | undefined {
  if (field instanceof PDFDropdown || field instanceof PDFOptionList || field instanceof PDFRadioGroup) return field.getOptions();
  return undefined;
}

function acroFormOf(doc: PDFDocument): PDFDict | undefined {
  return doc.catalog.lookupMaybe(PDFName.of('AcroForm'), PDFDict);
}

/** The refs listed in the form's calculation order. */
function calculationOrder(doc: PDFDocument): Set<string> {
  const order = acroFormOf(doc)?.lookupMaybe(PDFName.of('CO'), PDFArray);
  const refs = new Set<string>();
  for (let i = 0; i < (order?.size() ?? 0); i++) {
    const entry = order!.get(i);
    if (entry instanceof PDFRef) refs.add(entry.toString());
  }
  return refs;
}

function scripts(field: PDFField, order: Set<string>): { scripted: boolean; calculated: boolean } {
  const actions = field.acroField.dict.lookupMaybe(PDFName.of('AA'), PDFDict);
  const inOrder = order.has(field.ref.toString());
  return {
    scripted: inOrder || (actions !== undefined && actions.keys().length > 0),
    calculated: inOrder || actions?.has(PDFName.of('C')) === true,
  };
}

function isSigned(field: PDFField): boolean {
  return field instanceof PDFSignature && field.acroField.dict.has(PDFName.of('V'));
}

function xfaOf(doc: PDFDocument): FormInfo['xfa'] {
  if (acroFormOf(doc)?.has(PDFName.of('XFA')) !== true) return null;
  const rendering = doc.catalog.lookup(PDFName.of('NeedsRendering'));
  return { dynamic: rendering instanceof PDFBool && rendering.asBoolean() };
}

function describe(field: PDFField, order: Set<string>): FormField {
  const type = fieldType(field);
  const out: FormField = { name: field.getName(), type, value: fieldValue(field) };
  const options = fieldOptions(field);
  if (options !== undefined) out.options = options;
  const s = scripts(field, order);
  if (s.scripted) out.scripted = true;
  if (s.calculated) out.calculated = true;
  if (type === 'signature') out.signed = isSigned(field);
  if (field instanceof PDFTextField && field.isMultiline()) out.multiline = true;
  const limit = field instanceof PDFTextField ? field.getMaxLength() : undefined;
  if (limit !== undefined) out.maxLength = limit;
  return out;
}

const load = (bytes: Uint8Array) => PDFDocument.load(bytes, { updateMetadata: false });

export async function readFormFields(bytes: Uint8Array): Promise<FormInfo> {
  const doc = await load(bytes);
  const xfa = xfaOf(doc);
  if (acroFormOf(doc) === undefined) return { fields: [], xfa, signed: false };
  const order = calculationOrder(doc);
  const fields = doc.getForm().getFields();
  return { fields: fields.map((f) => describe(f, order)), xfa, signed: fields.some(isSigned) };
}

/** Puts |value| into |field|; whether it took a value. Throws when it cannot. */
function applyValue(field: PDFField, value: string): boolean {
  if (field instanceof PDFTextField) {
    field.setText(value);
    return true;
  }
  if (field instanceof PDFCheckBox) {
    if (value === 'true') field.check();
    else field.uncheck();
    return true;
  }
  if (field instanceof PDFDropdown || field instanceof PDFOptionList || field instanceof PDFRadioGroup) {
    // An empty choice keeps what is selected: "—" means "leave as it is".
    if (value === '') return false;
    field.select(value);
    return true;
  }
  throw new Error(`${field.getName()} is not a field Veskar can fill`);
}

function needAppearances(form: PDFForm): boolean {
  const flag = form.acroForm.dict.lookup(PDFName.of('NeedAppearances'));
  return flag instanceof PDFBool && flag.asBoolean();
}

/** Whether every widget of |field| has a page and a normal appearance a flattened page can draw. */
function flattenable(doc: PDFDocument, field: PDFField): boolean {
  const pages = new Set(doc.getPages().map((p) => p.ref));
  return field.acroField.getWidgets().every((widget) => {
    const page = widget.P();
    const ref = doc.context.getObjectRef(widget.dict);
    const onPage = (page instanceof PDFRef && pages.has(page)) || (ref !== undefined && doc.findPageForAnnotationRef(ref) !== undefined);
    if (!onPage) return false;
    // Read without pdf-lib's getter, which adds an empty /AP where there is none.
    let normal: unknown = widget.dict.lookupMaybe(PDFName.of('AP'), PDFDict)?.get(PDFName.of('N'));
    if (normal instanceof PDFDict && !(normal instanceof PDFStream) && (field instanceof PDFCheckBox || field instanceof PDFRadioGroup)) {
      const state = field.acroField.getValue();
      normal = normal.get(state) ?? normal.get(PDFName.of('Off'));
    }
    return normal instanceof PDFRef && doc.context.lookup(normal) instanceof PDFStream;
  });
}

/**
 * The resource dictionaries a viewer looks a default appearance's font up
 * in: the form's /DR, and a /DR of a field or widget that carries its own.
 */
function defaultResources(form: PDFForm, fields: readonly PDFField[]): PDFDict[] {
  const ctx = form.acroForm.dict.context;
  let shared = form.acroForm.dict.lookupMaybe(PDFName.of('DR'), PDFDict);
  if (shared === undefined) {
    shared = ctx.obj({});
    form.acroForm.dict.set(PDFName.of('DR'), shared);
  }
  const found = new Set<PDFDict>([shared]);
  for (const field of fields) {
    for (const dict of [field.acroField.dict, ...field.acroField.getWidgets().map((w) => w.dict)]) {
      const own = dict.lookupMaybe(PDFName.of('DR'), PDFDict);
      if (own !== undefined) found.add(own);
    }
  }
  return [...found];
}

/**
 * Names |font| under |name| in every default resource dictionary that lacks
 * that name. The appearances drawn here say "/{name} … Tf" in the fields'
 * /DA too, and a viewer that draws the fields afresh (poppler and pdf.js do
 * whenever the form asks for it with /NeedAppearances) finds the font there,
 * or draws nothing at all.
 */
function nameFontInResources(form: PDFForm, fields: readonly PDFField[], name: string, font: PDFRef): void {
  const ctx = form.acroForm.dict.context;
  for (const resources of defaultResources(form, fields)) {
    let fonts = resources.lookupMaybe(PDFName.of('Font'), PDFDict);
    if (fonts === undefined) {
      fonts = ctx.obj({});
      resources.set(PDFName.of('Font'), fonts);
    }
    if (!fonts.has(PDFName.of(name))) fonts.set(PDFName.of(name), font);
  }
}

/**
 * pdf-lib deletes the flattened widgets but can leave their references in
 * the pages' /Annots, which readers then report as a damaged file.
 */
function dropDeletedAnnotations(doc: PDFDocument): void {
  for (const page of doc.getPages()) {
    const annots = page.node.Annots();
    if (annots === undefined) continue;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const entry = annots.get(i);
      if (entry instanceof PDFRef && doc.context.lookup(entry) === undefined) annots.remove(i);
    }
  }
}

export async function fillForm(
  bytes: Uint8Array,
  values: Readonly<Record<string, string>>,
  flatten: boolean,
  { allowSignedDocument = false }: { allowSignedDocument?: boolean } = {},
): Promise<FormFillResult> {
  const doc = await load(bytes);
  const xfa = xfaOf(doc);
  if (xfa !== null) throw new FormFillRefusedError('xfa', xfa.dynamic ? XFA_DYNAMIC_TEXT : XFA_TEXT);
  const form = doc.getForm();
  const fields = form.getFields();
  const signedNames = fields.filter(isSigned).map((f) => f.getName());
  if (signedNames.length > 0 && !allowSignedDocument) throw new FormFillRefusedError('signed-document', signedText(signedNames));

  const order = calculationOrder(doc);
  const skipped: string[] = [];
  const tooLong: TooLongValue[] = [];
  const scripted: string[] = [];
  let applied = 0;
  for (const field of fields) {
    const name = field.getName();
    if (scripts(field, order).scripted) scripted.push(name);
    if (!Object.hasOwn(values, name)) continue;
    const maxLength = field instanceof PDFTextField ? field.getMaxLength() : undefined;
    if (maxLength !== undefined && values[name]!.length > maxLength) {
      tooLong.push({ name, maxLength });
      continue;
    }
    try {
      if (applyValue(field, values[name]!)) applied++;
    } catch (error) {
      console.warn(`the value of form field ${name} could not be applied:`, error);
      skipped.push(name);
    }
  }

  // A source that asks viewers to redraw its fields says its appearances
  // may be stale: flattening would bake the old look and drop the value, and
  // a file kept as a form would go on asking. Every field that can be drawn
  // here is drawn afresh instead.
  const redrawn = needAppearances(form);
  const drawable = fields.filter((f) => !['signature', 'other'].includes(fieldType(f)));
  if (redrawn) for (const field of drawable) form.markFieldAsDirty(field.ref);

  const font = await doc.embedFont(StandardFonts.Helvetica);
  const unencodable: string[] = [];
  const drawn: PDFField[] = [];
  for (const field of fields) {
    if (!field.needsAppearancesUpdate()) continue;
    try {
      if (field instanceof PDFTextField) field.updateAppearances(font, textFieldAppearance);
      else field.defaultUpdateAppearances(font);
      drawn.push(field);
    } catch {
      unencodable.push(field.getName());
      for (const widget of field.acroField.getWidgets()) widget.dict.delete(PDFName.of('AP'));
      form.acroForm.dict.set(PDFName.of('NeedAppearances'), PDFBool.True);
    }
  }
  if (drawn.length > 0) nameFontInResources(form, drawn, font.name, font.ref);
  // Each field now shows what it holds, so viewers need not redraw them: one
  // that did would draw the values in fonts of its own choosing, past the
  // appearances written here (and the output's check, drawing the page, would
  // find the text of those appearances drawing nothing).
  if (redrawn && unencodable.length === 0 && drawable.every((f) => flattenable(doc, f))) form.acroForm.dict.delete(PDFName.of('NeedAppearances'));

  // A value the field cannot show whole is cut off on the page while the file keeps it all.
  const overflowing: string[] = [];
  for (const field of fields) {
    const name = field.getName();
    if (!(field instanceof PDFTextField) || !Object.hasOwn(values, name) || skipped.includes(name) || unencodable.includes(name)) continue;
    if (tooLong.some((t) => t.name === name)) continue;
    try {
      if (!valueFits(field, values[name]!, font)) overflowing.push(name);
    } catch (error) {
      console.warn(`the fit of form field ${name} could not be measured:`, error);
    }
  }

  let flattenRefusal: FlattenRefusal | null = null;
  let unflattenable: string[] = [];
  if (skipped.length > 0 || tooLong.length > 0) flattenRefusal = 'skipped-values';
  else if (unencodable.length > 0) flattenRefusal = 'unrenderable-values';
  else if (fields.some((f) => f instanceof PDFSignature)) flattenRefusal = 'signature-field';
  else if (applied > 0 && fields.some((f) => scripts(f, order).calculated)) flattenRefusal = 'calculated-fields';
  else if (flatten) {
    unflattenable = fields.filter((f) => !flattenable(doc, f)).map((f) => f.getName());
    if (unflattenable.length > 0) flattenRefusal = 'unrenderable-values';
  }
  if (!flatten) flattenRefusal = null;

  const flattened = flatten && flattenRefusal === null;
  if (flattened) {
    form.flatten({ updateFieldAppearances: false });
    dropDeletedAnnotations(doc);
  }
  return {
    bytes: await doc.save({ updateFieldAppearances: false }),
    skipped,
    tooLong,
    unencodable,
    unflattenable,
    scripted,
    overflowing,
    flattened,
    flattenRefusal,
  };
}
