import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeSelect } from './CodeSelect';
import { ManageCodesDialog } from './ManageCodesDialog';
import { BUILT_IN_CODES, EXEMPTION_CODES_KEY, readExemptionCodes, type ExemptionCode } from './reasonCodes';

function Manager({ initial, onClose = () => {} }: { initial: ExemptionCode[]; onClose?: () => void }) {
  const [codes, setCodes] = useState(initial);
  return <ManageCodesDialog codes={codes} onChange={setCodes} onClose={onClose} />;
}

/** The list as stored, read back; null while nothing was stored. */
const stored = (): ExemptionCode[] | null => (localStorage.getItem(EXEMPTION_CODES_KEY) === null ? null : readExemptionCodes());

describe('code select', () => {
  it('offers "No code" first and answers null for it', () => {
    const onChange = vi.fn();
    render(<CodeSelect label="Default exemption code for new redactions" codes={BUILT_IN_CODES} value="PII" onChange={onChange} />);
    const select = screen.getByRole('combobox', { name: 'Default exemption code for new redactions' });
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent).slice(0, 2)).toEqual(['No code', 'FOI s 47F — personal privacy']);
    expect(options).toHaveLength(BUILT_IN_CODES.length + 1);
    expect((select as HTMLSelectElement).value).toBe('PII');
    fireEvent.change(select, { target: { value: '' } });
    fireEvent.change(select, { target: { value: 'FOI_S42' } });
    expect(onChange.mock.calls).toEqual([[null], ['FOI_S42']]);
  });
});

describe('code manager', () => {
  beforeEach(() => localStorage.clear());

  it('shows its texts and every code', () => {
    render(<Manager initial={[...BUILT_IN_CODES]} />);
    const dialog = screen.getByRole('dialog', { name: 'Exemption / reason codes' });
    expect(dialog.id).toBe('manage-codes');
    screen.getByText('Add, rename or remove the codes offered when assigning a redaction. Stored on this device only — never uploaded.');
    expect(screen.getAllByRole('button', { name: 'Rename' })).toHaveLength(8);
    screen.getByPlaceholderText('ID e.g. FOI_S22');
    screen.getByPlaceholderText('Label e.g. FOI s 22 — deliberative process');
  });

  it('enables Add only when both inputs hold text, upper-cases the id and stores it', () => {
    render(<Manager initial={[...BUILT_IN_CODES]} />);
    const add = screen.getByRole('button', { name: 'Add' });
    const id = screen.getByRole('textbox', { name: 'New code ID' });
    const label = screen.getByRole('textbox', { name: 'New code label' });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(id, { target: { value: ' foi_s22 ' } });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(label, { target: { value: '   ' } });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(label, { target: { value: 'Deliberative' } });
    fireEvent.click(add);
    expect(stored()?.at(-1)).toEqual({ id: 'FOI_S22', label: 'Deliberative', builtIn: false });
    expect((id as HTMLInputElement).value).toBe('');
    expect((label as HTMLInputElement).value).toBe('');
    screen.getByText('FOI_S22');
  });

  it('shows a refusal above the list and keeps the inputs', () => {
    render(<Manager initial={[...BUILT_IN_CODES]} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'New code ID' }), { target: { value: 'ocr' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'New code label' }), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('"OCR" is a reserved provenance token and can\'t be used as an exemption code.');
    expect(alert.compareDocumentPosition(screen.getByRole('list')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'New code ID' }) as HTMLInputElement).value).toBe('ocr');
    expect(stored()).toBeNull();
  });

  it('renames and removes, storing each change, and shows the empty text', () => {
    const onClose = vi.fn();
    render(<Manager initial={[{ id: 'PII', label: 'Personal', builtIn: true }]} onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Rename PII' });
    fireEvent.change(field, { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('alert').textContent).toBe("Label can't be empty.");
    fireEvent.change(field, { target: { value: ' Private ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(stored()).toEqual([{ id: 'PII', label: 'Private', builtIn: true }]);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(stored()).toEqual([]);
    screen.getByText('No codes yet — add one below.');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
