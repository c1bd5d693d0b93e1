import { PDFDict, PDFDocument, PDFName } from 'pdf-lib';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formNotes } from './apply';
import { fillForm, FormFillRefusedError, readFormFields, XFA_DYNAMIC_TEXT, XFA_TEXT, type FormFillResult } from './forms';
import { inkShare } from '../edit/testPdfs';
import { CORE_SIGNATURE_FIELD, firstPageText, formPdf, pdfsigReport, qpdfCheck, qpdfForm } from './testPdfs';

afterEach(() => vi.restoreAllMocks());

describe('readFormFields', () => {
  it('lists every field by type with its value, options and scripts', async () => {
    const info = await readFormFields(await formPdf({ calculated: true, scripted: true, signature: 'unsigned' }));
    expect(info.xfa).toBeNull();
    expect(info.signed).toBe(false);
    expect(info.fields).toEqual([
      { name: 'name', type: 'text', value: '' },
      { name: 'agree', type: 'checkbox', value: 'false' },
      { name: 'colour', type: 'dropdown', value: 'Green', options: ['Red', 'Green'] },
      { name: 'size', type: 'radio', value: '', options: ['S', 'M'] },
      { name: 'langs', type: 'optionlist', value: '', options: ['en', 'fr'] },
      { name: 'total', type: 'text', value: '10', scripted: true, calculated: true },
      { name: 'date', type: 'text', value: '', scripted: true },
      { name: 'sig', type: 'signature', value: '', signed: false },
    ]);
  });

  it('reads the calculation order, XFA and signed fields', async () => {
    const co = await readFormFields(await formPdf({ kinds: [], calculated: 'co' }));
    expect(co.fields).toEqual([{ name: 'total', type: 'text', value: '10', scripted: true, calculated: true }]);
    expect((await readFormFields(await formPdf({ xfa: 'static' }))).xfa).toEqual({ dynamic: false });
    expect((await readFormFields(await formPdf({ xfa: 'dynamic' }))).xfa).toEqual({ dynamic: true });
    const signedBytes = await formPdf({ signature: 'signed' });
    // A real signature, as the core writes it: a reader's verifier accepts it.
    expect(pdfsigReport(signedBytes)).toContain('Signature is Valid.');
    const signed = await readFormFields(signedBytes);
    expect(signed.signed).toBe(true);
    expect(signed.fields.at(-1)).toEqual({ name: CORE_SIGNATURE_FIELD, type: 'signature', value: '', signed: true });
  });
});

describe('fillForm', () => {
  it('fills every type and flattens into page text that no field is left behind', async () => {
    const values = { name: 'Ann (x) \\ é', agree: 'true', colour: 'Red', size: 'M', langs: 'fr' };
    const result = await fillForm(await formPdf(), values, false);
    expect(result).toMatchObject({ skipped: [], unencodable: [], flattened: false, flattenRefusal: null });
    qpdfCheck(result.bytes);
    const read = await readFormFields(result.bytes);
    expect(Object.fromEntries(read.fields.map((f) => [f.name, f.value]))).toEqual({
      name: 'Ann (x) \\ é',
      agree: 'true',
      colour: 'Red',
      size: 'M',
      langs: 'fr',
    });

    const flat = await fillForm(result.bytes, {}, true);
    expect(flat).toMatchObject({ flattened: true, flattenRefusal: null });
    qpdfCheck(flat.bytes);
    expect(qpdfForm(flat.bytes).fields).toEqual([]);
    const text = firstPageText(flat.bytes);
    expect(text).toContain('Ann (x) \\ é');
    expect(text).toContain('Red');
  });

  it('flattens a form whose appearance is stale to its value, never the old text', async () => {
    const stale = await formPdf({ kinds: ['text'], staleAppearance: true });
    // Trusted as it is, the appearance would bake the old text.
    const trusting = await PDFDocument.load(stale);
    trusting.getForm().acroForm.dict.delete(PDFName.of('NeedAppearances'));
    const baked = await fillForm(await trusting.save({ updateFieldAppearances: false }), {}, true);
    expect(firstPageText(baked.bytes)).toContain('Old text');
    const flat = await fillForm(stale, {}, true);
    expect(flat.flattened).toBe(true);
    const text = firstPageText(flat.bytes);
    expect(text).toContain('New text');
    expect(text).not.toContain('Old text');
  });

  it('keeps the line breaks of a multi-line field through fill, save and flatten', async () => {
    const source = await formPdf({ kinds: ['text'], multiline: true });
    expect((await readFormFields(source)).fields).toEqual([
      { name: 'name', type: 'text', value: '' },
      { name: 'notes', type: 'text', value: '', multiline: true },
    ]);
    const value = 'First line\nSecond line\n\nAfter a blank line';
    const filled = await fillForm(source, { notes: value }, false);
    expect(filled).toMatchObject({ skipped: [], unencodable: [] });
    // qpdf reads the stored value with its breaks; the form read again gives it back whole.
    expect(qpdfForm(filled.bytes).fields.find((f) => f.fullname === 'notes')?.value).toBe(value);
    expect((await readFormFields(filled.bytes)).fields[1]).toEqual({ name: 'notes', type: 'text', value, multiline: true });
    const flat = await fillForm(filled.bytes, {}, true);
    expect(flat.flattened).toBe(true);
    const lines = firstPageText(flat.bytes)
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== '');
    expect(lines).toEqual(expect.arrayContaining(['First line', 'Second line', 'After a blank line']));
  });

  it('keeps an automatic size automatic, so a longer value applied later is drawn whole', async () => {
    const first = await fillForm(await formPdf({ kinds: [], multiline: 'auto' }), { notes: 'Short' }, false);
    const value = Array.from({ length: 6 }, (_, i) => `Line ${i + 1} of the notes`).join('\n');
    const second = await fillForm(first.bytes, { notes: value }, true);
    expect(second.flattened).toBe(true);
    const lines = firstPageText(second.bytes)
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l.startsWith('Line'));
    expect(lines).toEqual(value.split('\n'));
  });

  it('draws typed values of a form that asks viewers to redraw it in a font its resources hold, so poppler shows them', async () => {
    const result = await fillForm(await formPdf({ kinds: ['text'], writerStyle: true }), { name: 'Zed Quill', city: 'Springfield' }, false);
    expect(result).toMatchObject({ skipped: [], tooLong: [], unencodable: [] });
    // Every font a field's /DA names is in the resources the field is drawn from.
    const doc = await PDFDocument.load(result.bytes);
    const shared = doc.getForm().acroForm.dict.lookup(PDFName.of('DR'), PDFDict).lookup(PDFName.of('Font'), PDFDict);
    for (const field of doc.getForm().getFields()) {
      const named = /\/([^\s/]+)\s+[\d.]+\s+Tf/.exec(field.acroField.getDefaultAppearance() ?? '')?.[1];
      expect(named !== undefined && shared.has(PDFName.of(named))).toBe(true);
    }
    // Every field drawn here, the form no longer asks viewers to redraw it: poppler draws these
    // appearances, and the output's check, drawing the page with and without their text, sees it show.
    expect(qpdfForm(result.bytes).needAppearances).toBe(false);
    expect(firstPageText(result.bytes)).toContain('Springfield');
    expect(inkShare(result.bytes, 0, { x: 32, y: 302, width: 146, height: 18 })).toBeGreaterThan(0.01);
    expect(inkShare(result.bytes, 0, { x: 212, y: 302, width: 146, height: 18 })).toBeGreaterThan(0.01);
  });

  it('keeps a value longer than its field allows out of the file, naming the limit, and applies the rest', async () => {
    const source = await formPdf({ kinds: ['text'], writerStyle: true });
    expect((await readFormFields(source)).fields).toEqual([
      { name: 'name', type: 'text', value: '' },
      { name: 'city', type: 'text', value: '', maxLength: 12 },
    ]);
    const result = await fillForm(source, { name: 'Ann', city: 'Springfield Falls' }, true);
    expect(result).toMatchObject({ skipped: [], tooLong: [{ name: 'city', maxLength: 12 }], flattened: false, flattenRefusal: 'skipped-values' });
    expect(Object.fromEntries(qpdfForm(result.bytes).fields.map((f) => [f.fullname, f.value]))).toEqual({ name: 'Ann', city: null });
    expect(formNotes(result, ['name', 'city'])).toContain(
      '1 value(s) are longer than their field allows, so they were not applied and are still typed in the form panel: city (at most 12 characters).',
    );
  });

  it('draws every kind of field of a form that asks viewers to redraw it, and then no longer asks', async () => {
    const source = await formPdf({ writerStyle: true, multiline: true });
    const values = { name: 'Zoë', agree: 'true', colour: 'Red', size: 'M', langs: 'fr', notes: 'First line\nSecond line', city: 'Zürich' };
    const result = await fillForm(source, values, false);
    const form = qpdfForm(result.bytes);
    expect(form.needAppearances).toBe(false);
    expect(form.fields.filter((f) => !f.appearance)).toEqual([]);
    const text = firstPageText(result.bytes);
    for (const shown of ['Zoë', 'Red', 'Zürich', 'First line', 'Second line']) expect(text).toContain(shown);
  });

  it('stores a Greek value without an appearance, asks viewers to draw it and refuses to flatten', async () => {
    const result = await fillForm(await formPdf({ kinds: ['text'] }), { name: 'Αθήνα' }, true);
    expect(result).toMatchObject({ unencodable: ['name'], flattened: false, flattenRefusal: 'unrenderable-values' });
    const form = qpdfForm(result.bytes);
    expect(form.needAppearances).toBe(true);
    expect(form.fields).toEqual([{ fullname: 'name', fieldtype: '/Tx', value: 'Αθήνα', appearance: false }]);
  });

  it('refuses to flatten a widget that is on no page, naming its field, instead of failing', async () => {
    const doc = await PDFDocument.load(await formPdf({ kinds: ['checkbox', 'text'] }));
    const widget = doc.getForm().getTextField('name').acroField.getWidgets()[0]!;
    const page = doc.getPage(0);
    page.node.removeAnnot(doc.context.getObjectRef(widget.dict)!);
    widget.dict.delete(PDFName.of('P'));
    const result = await fillForm(await doc.save(), { name: 'kept' }, true);
    expect(result).toMatchObject({ flattened: false, flattenRefusal: 'unrenderable-values', unflattenable: ['name'] });
    expect((await readFormFields(result.bytes)).fields.find((f) => f.name === 'name')?.value).toBe('kept');
  });

  it.each([
    ['an unsigned signature field is filled but never flattened', { signature: 'unsigned' as const }, { name: 'x' }, 'signature-field'],
    ['an untouched calculated field refuses while another value is applied', { calculated: true as const }, { name: 'x' }, 'calculated-fields'],
    ['a calculated field with nothing applied flattens', { calculated: true as const }, {}, null],
    ['a value that cannot be applied is left and refuses', {}, { size: 'XL' }, 'skipped-values'],
  ])('%s', async (_, options, values: Record<string, string>, refusal) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await fillForm(await formPdf(options), values, true);
    expect(result.flattenRefusal).toBe(refusal);
    expect(result.flattened).toBe(refusal === null);
    if (values.name !== undefined) expect(qpdfForm(result.bytes).fields.find((f) => f.fullname === 'name')?.value).toBe('x');
    if (refusal === 'skipped-values') expect(result.skipped).toEqual(['size']);
  });

  it('keeps a dropdown set to "" at its selection and lists scripted fields', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await fillForm(await formPdf({ scripted: true }), { colour: '', date: '2026-01-02' }, false);
    expect(result.scripted).toEqual(['date']);
    expect((await readFormFields(result.bytes)).fields.find((f) => f.name === 'colour')?.value).toBe('Green');
  });

  it.each([
    ['static', XFA_TEXT],
    ['dynamic', XFA_DYNAMIC_TEXT],
  ] as const)('refuses %s XFA', async (kind, text) => {
    const error = await fillForm(await formPdf({ xfa: kind }), { name: 'x' }, false).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FormFillRefusedError);
    expect(error).toMatchObject({ reason: 'xfa', message: text });
  });

  it.each([
    ['a short name', 'Ann Example', []],
    ['a name longer than the field shows, even at its smallest size', 'Ann Example '.repeat(30), ['name']],
  ])('tells %s apart', async (_, value, overflowing) => {
    const filled = await fillForm(await formPdf({ kinds: ['text'] }), { name: value }, false);
    expect(filled.overflowing).toEqual(overflowing);
  });

  it('refuses a signed document unless allowed', async () => {
    const signed = await formPdf({ signature: 'signed' });
    await expect(fillForm(signed, { name: 'x' }, false)).rejects.toMatchObject({
      reason: 'signed-document',
      message: `This document is already digitally signed (${CORE_SIGNATURE_FIELD}). Saving any change rewrites the whole file, which invalidates that signature \u2014 the document would still open, but it would no longer verify.`,
    });
    const allowed = await fillForm(signed, { name: 'x' }, true, { allowSignedDocument: true });
    expect(allowed.flattenRefusal).toBe('signature-field');
  });
});

describe('formNotes', () => {
  const base: FormFillResult = {
    bytes: new Uint8Array(),
    skipped: [],
    tooLong: [],
    unencodable: [],
    unflattenable: [],
    scripted: [],
    overflowing: [],
    flattened: false,
    flattenRefusal: null,
  };
  it('says which values do not fit their field', () => {
    expect(formNotes({ ...base, overflowing: ['name'] }, ['name'])).toBe(
      "1 value(s) don't fit their field: name. The page shows only part of each while the file keeps the whole value, where anyone can read it \u2014 shorten them, or widen the field in a PDF viewer.",
    );
  });

  it('joins the notes that apply with blank lines', () => {
    expect(formNotes(base, [])).toBe('');
    expect(formNotes({ ...base, skipped: ['a', 'b'], unencodable: ['g'], scripted: ['d', 'e'], flattenRefusal: 'skipped-values' }, ['d', 'a'])).toBe(
      [
        '2 field value(s) could not be applied and were left unchanged: a, b.',
        "1 value(s) were saved but can't be drawn with the standard form font (non-Latin characters): g. Most PDF viewers will draw them from their own fonts when the file is opened; Veskar's preview cannot.",
        '1 filled field(s) carry JavaScript formatting or validation that Veskar does not run: d. Your value is stored exactly as typed, and a viewer may re-format or reject it \u2014 check them before filing.',
        'The form was NOT flattened, so you can fix these values and try again.',
      ].join('\n\n'),
    );
  });
});
