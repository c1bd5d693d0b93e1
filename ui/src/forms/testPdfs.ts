// Forms made at test time with pdf-lib, and what qpdf reads in the bytes the
// forms code answers.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
export { qpdfCheck } from '../pages/testPdfs';
import { selfSignedCertificate, SIGNER_EXTENSIONS } from '../signing/testCertificates';
import { PDFBool, PDFDict, PDFDocument, PDFHexString, PDFName, PDFString, StandardFonts } from 'pdf-lib';

export interface FormOptions {
  /** Which kinds of field the form holds; all of the plain kinds by default. */
  kinds?: ReadonlyArray<'text' | 'checkbox' | 'dropdown' | 'radio' | 'optionlist'>;
  /** A text field "total" whose value is calculated (/AA /C), listed in /CO too when 'co'. */
  calculated?: boolean | 'co';
  /** A multi-line text field "notes", drawn at 10 points, or sized to its value ('auto'). */
  multiline?: boolean | 'auto';
  /** A text field "date" with a keystroke script (/AA /K). */
  scripted?: boolean;
  /** An empty signature field "sig", or a real signature by the core in its own field (CORE_SIGNATURE_FIELD). */
  signature?: 'unsigned' | 'signed';
  xfa?: 'static' | 'dynamic';
  /** The text field's appearance shows "Old text" while its value is "New text", and viewers are told to redraw. */
  staleAppearance?: boolean;
  /**
   * As LibreOffice writes a form: every field draws with "/He" that the
   * form's /DR names (each widget also pointing at that /DR), viewers are
   * told to redraw the fields, and a text field "city" holds at most 12
   * characters.
   */
  writerStyle?: boolean;
}

function addSignatureField(doc: PDFDocument): void {
  const ctx = doc.context;
  const page = doc.getPage(0);
  const field = ctx.obj({ FT: 'Sig', T: PDFString.of('sig'), Type: 'Annot', Subtype: 'Widget', Rect: [300, 40, 450, 80], F: 4, P: page.ref });
  const ref = ctx.register(field);
  page.node.addAnnot(ref);
  doc.getForm().acroForm.addField(ref);
}

/** The field the core's signing adds to a document that has none of that name. */
export const CORE_SIGNATURE_FIELD = 'Signature1';

/**
 * The signing tool: the one CTest names, else the one the program's build
 * trees hold (so `npm test` alone works after `scripts/build`).
 */
function signFixtureTool(): string {
  const named = process.env['VESKAR_SIGN_FIXTURE'];
  if (named !== undefined && named !== '') return named;
  // npm and CTest both run the tests from the interface's folder, beside the build trees.
  const root = join(process.cwd(), '..');
  const built = ['build-asan', 'build'].map((tree) => join(root, tree, 'app', 'veskar_sign_fixture')).find((path) => existsSync(path));
  if (built === undefined) throw new Error('the signing test tool is not built: run scripts/build first, or name it in VESKAR_SIGN_FIXTURE');
  return built;
}

/**
 * |bytes| signed by the program's own signing routine (the test tool
 * VESKAR_SIGN_FIXTURE, which CTest names) with a certificate and key the
 * openssl tool makes for the call: a real signature, in a field of its own.
 */
export function signedByCore(bytes: Uint8Array): Uint8Array {
  const tool = signFixtureTool();
  const dir = mkdtempSync(join(tmpdir(), 'veskar-signed-'));
  try {
    const { cert, key } = selfSignedCertificate(dir, 'signer', '/CN=Test Signer', SIGNER_EXTENSIONS);
    const run = spawnSync(tool, [cert, key], { input: bytes, maxBuffer: 64 << 20 });
    if (run.status !== 0) throw new Error(`signing the fixture failed: ${String(run.stderr)}`);
    return new Uint8Array(run.stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const signedForms = new Map<string, Uint8Array>();

export async function formPdf(o: FormOptions = {}): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([600, 400]);
  page.drawText('Form', { x: 30, y: 360, size: 12, font: await doc.embedFont(StandardFonts.Helvetica) });
  const form = doc.getForm();
  const kinds = o.kinds ?? ['text', 'checkbox', 'dropdown', 'radio', 'optionlist'];
  const at = (row: number) => ({ x: 30 + 180 * (row % 3), y: 300 - 50 * Math.floor(row / 3), width: 150, height: 22 });
  let row = 0;
  if (kinds.includes('text')) form.createTextField('name').addToPage(page, at(row++));
  if (kinds.includes('checkbox')) form.createCheckBox('agree').addToPage(page, { ...at(row++), width: 20, height: 20 });
  if (kinds.includes('dropdown')) {
    const dropdown = form.createDropdown('colour');
    dropdown.addOptions(['Red', 'Green']);
    dropdown.select('Green');
    dropdown.addToPage(page, at(row++));
  }
  if (kinds.includes('radio')) {
    const radio = form.createRadioGroup('size');
    radio.addOptionToPage('S', page, { ...at(row++), width: 20, height: 20 });
    radio.addOptionToPage('M', page, { ...at(row++), width: 20, height: 20 });
  }
  if (kinds.includes('optionlist')) {
    const list = form.createOptionList('langs');
    list.addOptions(['en', 'fr']);
    list.addToPage(page, { ...at(row++), height: 40 });
  }
  const script = (js: string) => doc.context.obj({ S: 'JavaScript', JS: PDFString.of(js) });
  if (o.calculated) {
    const total = form.createTextField('total');
    total.setText('10');
    total.addToPage(page, at(row++));
    total.acroField.dict.set(PDFName.of('AA'), doc.context.obj({ C: script('event.value = 1 + 2;') }));
    if (o.calculated === 'co') form.acroForm.dict.set(PDFName.of('CO'), doc.context.obj([total.ref]));
  }
  if (o.multiline) {
    const notes = form.createTextField('notes');
    notes.enableMultiline();
    notes.addToPage(page, { x: 30, y: 40, width: 400, height: 90 });
    notes.setFontSize(10);
  }
  if (o.scripted) {
    const date = form.createTextField('date');
    date.addToPage(page, at(row++));
    date.acroField.dict.set(PDFName.of('AA'), doc.context.obj({ K: script('AFDate_KeystrokeEx("yyyy-mm-dd");') }));
  }
  if (o.writerStyle) {
    const city = form.createTextField('city');
    city.setMaxLength(12);
    city.addToPage(page, at(row++));
    const saved = await PDFDocument.load(await doc.save());
    const ctx = saved.context;
    const resources = ctx.register(ctx.obj({ Font: { He: ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica' })) } }));
    const acro = saved.getForm().acroForm.dict;
    acro.set(PDFName.of('DR'), resources);
    acro.set(PDFName.of('NeedAppearances'), PDFBool.True);
    for (const field of saved.getForm().getFields()) {
      field.acroField.dict.set(PDFName.of('DA'), PDFString.of('0 0 0 rg /He 10 Tf'));
      for (const widget of field.acroField.getWidgets()) widget.dict.set(PDFName.of('DR'), resources);
    }
    return saved.save({ updateFieldAppearances: false });
  }
  if (o.signature === 'unsigned') addSignatureField(doc);
  if (o.signature === 'signed') {
    // Signing starts the tool and makes a key: once per test file.
    const key = JSON.stringify(o);
    if (!signedForms.has(key)) signedForms.set(key, signedByCore(await doc.save()));
    return signedForms.get(key)!.slice();
  }
  if (o.staleAppearance) {
    const name = form.getTextField('name');
    name.setText('Old text');
    await doc.save(); // draws the appearance of "Old text"
    name.acroField.dict.set(PDFName.of('V'), PDFHexString.fromText('New text'));
    form.acroForm.dict.set(PDFName.of('NeedAppearances'), PDFBool.True);
    return doc.save({ updateFieldAppearances: false });
  }
  if (o.multiline === 'auto') {
    // pdf-lib writes the size it drew an empty value at into the field: set back to automatic afterwards.
    const saved = await PDFDocument.load(await doc.save());
    saved.getForm().getTextField('notes').acroField.setDefaultAppearance('0 g /Helv 0 Tf');
    return saved.save({ updateFieldAppearances: false });
  }
  if (o.xfa !== undefined) {
    // pdf-lib drops XFA whenever it reads the form: it is added to the saved form afterwards.
    const saved = await PDFDocument.load(await doc.save());
    const acroForm = saved.catalog.lookup(PDFName.of('AcroForm'), PDFDict);
    acroForm.set(PDFName.of('XFA'), saved.context.register(saved.context.flateStream('<xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/"/>')));
    if (o.xfa === 'dynamic') saved.catalog.set(PDFName.of('NeedsRendering'), PDFBool.True);
    return saved.save({ updateFieldAppearances: false });
  }
  return doc.save();
}

function withFile<T>(bytes: Uint8Array, use: (path: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-forms-'));
  try {
    const path = join(dir, 'form.pdf');
    writeFileSync(path, bytes);
    return use(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export interface QpdfField {
  fullname: string;
  fieldtype: string;
  value: unknown;
  /** The widget's /AP as qpdf reads it. */
  appearance: boolean;
}

/** The fields and the form's flags as qpdf --json reads them (texts without qpdf's "u:" mark). */
export function qpdfForm(bytes: Uint8Array): { fields: QpdfField[]; needAppearances: boolean; hasAcroForm: boolean } {
  return withFile(bytes, (path) => {
    const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=acroform', '--json-key=qpdf', path], { encoding: 'utf8' })) as {
      acroform: {
        hasacroform: boolean;
        needappearances: boolean;
        fields: Array<{ fullname: string; fieldtype: string; value: unknown; annotation: { object: string } }>;
      };
      qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>];
    };
    const objects = json.qpdf[1];
    const fields = json.acroform.fields.map((f) => ({
      fullname: f.fullname,
      fieldtype: f.fieldtype,
      value: typeof f.value === 'string' ? f.value.replace(/^u:/, '') : f.value,
      appearance: '/AP' in (objects[`obj:${f.annotation.object}`]?.value ?? {}),
    }));
    return { fields, needAppearances: json.acroform.needappearances, hasAcroForm: json.acroform.hasacroform };
  });
}

/** What pdfsig says of the signatures in |bytes|. */
export function pdfsigReport(bytes: Uint8Array): string {
  return withFile(bytes, (path) => spawnSync('pdfsig', [path], { encoding: 'utf8' }).stdout);
}

/** The text pdftotext reads on the first page; a complaint about the file fails. */
export function firstPageText(bytes: Uint8Array): string {
  return withFile(bytes, (path) => {
    const run = spawnSync('pdftotext', ['-f', '1', '-l', '1', '-layout', path, '-'], { encoding: 'utf8' });
    if (run.status !== 0 || run.stderr !== '') throw new Error(`pdftotext: ${run.stderr}`);
    return run.stdout;
  });
}
