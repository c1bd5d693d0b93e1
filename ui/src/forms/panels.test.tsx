// The forms panel, the Bates dialog and the Apply of each as the window runs
// them: one undo step, refusals that keep the bytes, and the texts shown.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BatesDialog, digitsOf, numberOrZero, READING_PAGES, stampSummary } from '../bates/BatesDialog';
import { freshDocument, type TabSnapshot } from '../tabs/document';
import { applyForm, type FormWindow } from './apply';
import { readFormFields, type FormField, type FormInfo } from './forms';
import { FILLING_NOTE, FormsPanel, limitHint, scriptedNote } from './FormsPanel';
import { formPdf } from './testPdfs';

interface Recorder extends FormWindow {
  current: TabSnapshot;
  shown: string[];
}

function windowWith(doc: TabSnapshot, answer = true): Recorder {
  const w: Recorder = {
    current: doc,
    shown: [],
    doc: () => w.current,
    update: (_, change) => void (w.current = { ...w.current, ...change(w.current) }),
    setBusy: () => {},
    fail: (text) => void w.shown.push(`fail: ${text}`),
    notice: (text) => void w.shown.push(`notice: ${text}`),
    ask: async (text) => (w.shown.push(`ask: ${text}`), answer),
    tell: (text) => void w.shown.push(`tell: ${text}`),
  };
  return w;
}

describe('applyForm', () => {
  it('fills as one undo step that restores the unfilled bytes, and tells what was not flattened', async () => {
    const bytes = await formPdf({ signature: 'unsigned' });
    const w = windowWith(freshDocument({ path: '/d/f.pdf', bytes }));
    expect(await applyForm(w, await readFormFields(bytes), { name: 'Ann' }, true)).toBe(true);
    expect((await readFormFields(w.current.pdf.bytes)).fields[0]).toMatchObject({ name: 'name', value: 'Ann' });
    expect(w.current.hist.past.at(-1)!.bytes).toBe(bytes);
    expect(w.shown).toEqual([
      'tell: The form was NOT flattened: this document has a signature field, and flattening deletes every field \u2014 the signature among them.',
    ]);
  });

  it('asks before filling a signed document, refuses XFA, and keeps the bytes either way', async () => {
    const signed = await formPdf({ signature: 'signed' });
    const declined = windowWith(freshDocument({ path: '/d/s.pdf', bytes: signed }), false);
    expect(await applyForm(declined, await readFormFields(signed), { name: 'x' }, false)).toBe(false);
    expect(declined.shown[0]).toMatch(/^ask: This document is already digitally signed \(Signature1\)\. [^]*\n\nApply these values anyway\?$/);
    expect(declined.current.pdf.bytes).toBe(signed);
    const accepted = windowWith(freshDocument({ path: '/d/s.pdf', bytes: signed }));
    expect(await applyForm(accepted, await readFormFields(signed), { name: 'x' }, false)).toBe(true);

    const xfa = await formPdf({ xfa: 'dynamic' });
    const w = windowWith(freshDocument({ path: '/d/x.pdf', bytes: xfa }));
    expect(await applyForm(w, await readFormFields(xfa), { name: 'x' }, false)).toBe(false);
    expect(w.shown).toEqual([expect.stringMatching(/^fail: This is a dynamic XFA form\./)]);
    expect(w.current.hist.past).toEqual([]);
  });

  it('keeps a value longer than its field allows typed, says the limit, and answers that not every value went in', async () => {
    const bytes = await formPdf({ kinds: ['text'], writerStyle: true });
    const w = windowWith(freshDocument({ path: '/d/f.pdf', bytes }));
    expect(await applyForm(w, await readFormFields(bytes), { name: 'Ann', city: 'Springfield Falls' }, false)).toBe(false);
    expect(w.current.formValues).toEqual({ city: 'Springfield Falls' });
    expect((await readFormFields(w.current.pdf.bytes)).fields[0]).toMatchObject({ name: 'name', value: 'Ann' });
    expect(w.shown).toEqual([expect.stringContaining('city (at most 12 characters). Shorten them and apply again.')]);
  });
});

describe('FormsPanel', () => {
  const field = (name: string, extra: Partial<FormField> = {}): FormField => ({ name, type: 'text', value: '', ...extra });

  it.each([
    [
      [field('a', { scripted: true })],
      '1 field carry JavaScript formatting or validation that Veskar does not run \u2014 your value is stored exactly as typed and may be re-formatted when a viewer opens the file.',
    ],
    [
      [field('a', { scripted: true, calculated: true }), field('b', { scripted: true })],
      '2 fields carry JavaScript formatting or validation that Veskar does not run, including 1 whose value is calculated \u2014 check it in a PDF viewer.',
    ],
    [
      [field('a', { scripted: true, calculated: true }), field('b', { scripted: true, calculated: true })],
      '2 fields carry JavaScript formatting or validation that Veskar does not run, including 2 whose value is calculated \u2014 check those in a PDF viewer.',
    ],
    [[field('a')], null],
  ])('notes scripted fields', (fields, note) => expect(scriptedNote(fields)).toBe(note));

  it('shows edits over values, disables every input under XFA, and offers Flatten and Apply', () => {
    const form: FormInfo = {
      fields: [
        field('name', { value: 'Ann' }),
        { name: 'colour', type: 'dropdown', value: 'Green', options: ['Red', 'Green'] },
        { name: 'sig', type: 'signature', value: '', signed: false },
      ],
      xfa: null,
      signed: false,
    };
    const onApply = vi.fn();
    const props = { values: { name: 'Bob' }, flatten: false, busy: false, onChange: () => {}, onToggleFlatten: () => {}, onApply };
    const { rerender } = render(<FormsPanel form={form} {...props} />);
    screen.getByRole('heading', { name: 'Form fields (3)' });
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'name' }).value).toBe('Bob');
    expect(screen.getByRole<HTMLSelectElement>('combobox', { name: 'colour' }).value).toBe('Green');
    screen.getByText('Digital signature \u2014 not yet signed');
    screen.getByText(/^Flatten is refused while this document has a signature field/);
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(onApply).toHaveBeenCalledOnce();
    rerender(<FormsPanel form={form} {...props} busy applying />);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Applying\u2026' }).disabled).toBe(true);
    expect(screen.getByRole('status').textContent).toBe(FILLING_NOTE);

    rerender(<FormsPanel form={{ ...form, xfa: { dynamic: false } }} {...props} />);
    screen.getByRole('alert');
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'name' }).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Apply' })).toBeNull();
    rerender(<FormsPanel form={{ fields: [], xfa: null, signed: false }} {...props} />);
    screen.getByText('No AcroForm fields in this document.');
  });

  it('holds typing to a field’s limit and says it; a value already longer is shown whole with what to do', () => {
    const form: FormInfo = { fields: [field('city', { maxLength: 12 })], xfa: null, signed: false };
    const props = { flatten: false, busy: false, onChange: () => {}, onToggleFlatten: () => {}, onApply: () => {} };
    const { rerender } = render(<FormsPanel form={form} values={{ city: 'Leeds' }} {...props} />);
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'city' }).maxLength).toBe(12);
    screen.getByText('At most 12 characters.');
    rerender(<FormsPanel form={form} values={{ city: 'Springfield Falls' }} {...props} />);
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'city' }).value).toBe('Springfield Falls');
    screen.getByText(limitHint(12, 'Springfield Falls')!.text);
    expect(limitHint(undefined, 'x')).toBeNull();
  });

  it('offers a multi-line field as a text area that hands on its line breaks', () => {
    const onChange = vi.fn();
    const form: FormInfo = { fields: [field('name'), field('notes', { multiline: true })], xfa: null, signed: false };
    render(
      <FormsPanel form={form} values={{ notes: 'a\nb' }} flatten={false} busy={false} onChange={onChange} onToggleFlatten={() => {}} onApply={() => {}} />,
    );
    const area = screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'notes' });
    expect(area.tagName).toBe('TEXTAREA');
    expect(area.value).toBe('a\nb');
    expect(screen.getByRole('textbox', { name: 'name' }).tagName).toBe('INPUT');
    fireEvent.change(area, { target: { value: 'a\nb\nc' } });
    expect(onChange).toHaveBeenCalledWith('notes', 'a\nb\nc');
  });
});

describe('BatesDialog', () => {
  it('coerces what is typed, summarises the run and hands over 0-based pages', () => {
    const onApply = vi.fn();
    render(<BatesDialog pageCount={3} busy={false} onClose={() => {}} onApply={onApply} />);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(screen.getByPlaceholderText('e.g. SMITH'));
    fireEvent.change(screen.getByPlaceholderText('e.g. SMITH'), { target: { value: 'ABC' } });
    screen.getByText(stampSummary('ABC000001', 'ABC000003', 3));
    expect(stampSummary('A1', 'A1', 1)).toBe('Will stamp A1 \u2013 A1 across 1 page.');
    fireEvent.change(screen.getByLabelText('Digits'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Start at'), { target: { value: '' } });
    screen.getByText('Will stamp ABC0 \u2013 ABC2 across 3 pages.');
    fireEvent.change(screen.getByLabelText('Start at'), { target: { value: '8' } });
    screen.getByText('1 digit cannot hold 10 \u2014 the run would produce duplicate numbers. Use at least 2.');
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Apply numbering' }).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Digits'), { target: { value: '3' } });
    fireEvent.click(screen.getByRole('radio', { name: 'Range' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Page range' }), { target: { value: '2-3' } });
    fireEvent.click(screen.getByRole('radio', { name: 'top left' }));
    screen.getByText('Will stamp ABC008 \u2013 ABC009 across 2 pages.');
    fireEvent.click(screen.getByRole('button', { name: 'Apply numbering' }));
    expect(onApply).toHaveBeenCalledWith(expect.objectContaining({ prefix: 'ABC', start: 8, digits: 3, corner: 'top-left', marginPt: 36 }), [1, 2]);
    expect(dialog.id).toBe('bates');
    expect([numberOrZero('abc'), numberOrZero(''), digitsOf('abc'), digitsOf('0'), digitsOf('')]).toEqual([0, 0, 1, 1, 1]);
  });

  // Apply never looks ready when it cannot act: it says why, for the eye and for a screen reader.
  it.each<[string, number | null, boolean, string, boolean, string]>([
    ['pages still being read', null, false, 'Reading the pages\u2026', true, READING_PAGES],
    ['other work running', 3, true, 'Applying\u2026', true, stampSummary('000001', '000003', 3)],
    ['ready', 3, false, 'Apply numbering', false, stampSummary('000001', '000003', 3)],
  ])('with %s', (_name, pageCount, busy, name, waiting, said) => {
    const onApply = vi.fn();
    render(<BatesDialog pageCount={pageCount} busy={busy} onClose={() => {}} onApply={onApply} />);
    const apply = screen.getByRole<HTMLButtonElement>('button', { name });
    expect([apply.disabled, apply.getAttribute('aria-busy')]).toEqual([waiting, String(waiting)]);
    screen.getByText(said);
    // Never the claim that no pages are chosen while they are only being read.
    expect(screen.queryByText('No pages selected to number.')).toBeNull();
    fireEvent.click(apply);
    expect(onApply).toHaveBeenCalledTimes(waiting ? 0 : 1);
  });

  it('says a label that would not fit while the settings can still change, and keeps what was typed', () => {
    const onApply = vi.fn();
    // Page 2 is narrow: a long prefix reaches past what it shows.
    const geometry = [
      { box: [0, 0, 612, 792] as const, rotation: 0 },
      { box: [0, 0, 200, 300] as const, rotation: 0 },
    ];
    render(<BatesDialog pageCount={2} geometry={geometry} busy={false} onClose={() => {}} onApply={onApply} />);
    fireEvent.change(screen.getByPlaceholderText('e.g. SMITH'), { target: { value: 'PLAINTIFF-PRODUCTION-VOLUME-' } });
    expect(screen.getByRole('alert').textContent).toMatch(/^The stamp “PLAINTIFF-PRODUCTION-VOLUME-000002” does not fit on page 2 at the bottom right/);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Apply numbering' }).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Margin (pt)'), { target: { value: '2' } });
    fireEvent.change(screen.getByPlaceholderText('e.g. SMITH'), { target: { value: 'PL-' } });
    screen.getByText(stampSummary('PL-000001', 'PL-000002', 2));
    fireEvent.click(screen.getByRole('button', { name: 'Apply numbering' }));
    expect(onApply).toHaveBeenCalledWith(expect.objectContaining({ prefix: 'PL-', marginPt: 2 }), [0, 1]);
  });

  it('turns ready once the pages are read, and hands over all of them', () => {
    const onApply = vi.fn();
    const props = { busy: false, onClose: () => {}, onApply };
    const { rerender } = render(<BatesDialog pageCount={null} {...props} />);
    screen.getByRole('radio', { name: 'All \u2026' });
    rerender(<BatesDialog pageCount={2} {...props} />);
    screen.getByRole('radio', { name: 'All 2' });
    fireEvent.click(screen.getByRole('button', { name: 'Apply numbering' }));
    expect(onApply).toHaveBeenCalledWith(expect.objectContaining({ start: 1, digits: 6 }), [0, 1]);
  });
});
