import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PasswordDialog, type PasswordDialogProps } from './PasswordDialog';

function setup(props: Partial<PasswordDialogProps> = {}) {
  const all: PasswordDialogProps = {
    filename: 'contract.pdf',
    wrong: false,
    busy: false,
    onSubmit: vi.fn(),
    onCancel: vi.fn(),
    ...props,
  };
  const view = render(<PasswordDialog {...all} />);
  const field = () => screen.getByLabelText('PDF open password') as HTMLInputElement;
  return { ...all, view, field, rerender: (p: Partial<PasswordDialogProps>) => view.rerender(<PasswordDialog {...all} {...p} />) };
}

describe('PasswordDialog', () => {
  it('shows its texts with the file name in curly quotes, the field focused', () => {
    const { field } = setup();
    const dialog = screen.getByRole('dialog', { name: 'Password required' });
    expect(dialog.id).toBe('pw-modal');
    expect(screen.getByText('“contract.pdf” is password-protected. Enter its open password to view and redact it.')).toBeTruthy();
    expect(document.activeElement).toBe(field());
    expect(field().type).toBe('password');
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeTruthy();
    expect(screen.queryByText('Incorrect password — try again.')).toBeNull();
  });

  it('says what the password is for when it is asked for something else than editing', () => {
    setup({ purpose: 'to verify it against the report saved beside it' });
    expect(screen.getByText('“contract.pdf” is password-protected. Enter its open password to verify it against the report saved beside it.')).toBeTruthy();
  });

  it.each([
    ['Enter', (f: HTMLInputElement) => fireEvent.submit(f.form as HTMLFormElement)],
    ['Unlock', () => fireEvent.click(screen.getByRole('button', { name: 'Unlock' }))],
  ])('%s with an empty field calls nothing; with a password hands it over', (_name, submit) => {
    const { field, onSubmit } = setup();
    submit(field());
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field(), { target: { value: 's3cret' } });
    submit(field());
    expect(onSubmit).toHaveBeenCalledWith('s3cret');
  });

  it('a wrong password empties the field and shows the red line; typing keeps the line', () => {
    const { field, rerender } = setup();
    fireEvent.change(field(), { target: { value: 'guess' } });
    rerender({ busy: true });
    rerender({ busy: false, wrong: true });
    expect(field().value).toBe('');
    expect(field().getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText('Incorrect password — try again.')).toBeTruthy();
    fireEvent.change(field(), { target: { value: 'a' } });
    expect(screen.getByText('Incorrect password — try again.')).toBeTruthy();
    expect(field().value).toBe('a');
  });

  it('a second wrong password empties the field again', () => {
    const { field, rerender } = setup({ wrong: true });
    fireEvent.change(field(), { target: { value: 'again' } });
    rerender({ wrong: false, busy: true });
    rerender({ wrong: true, busy: false });
    expect(field().value).toBe('');
  });

  it('while busy: field and buttons disabled, "Unlocking…", Escape and Enter ignored, no red line', () => {
    const { field, onCancel, onSubmit } = setup({ busy: true, wrong: true });
    expect(field().disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Unlocking…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText('Incorrect password — try again.')).toBeNull();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.submit(field().form as HTMLFormElement);
    expect(onCancel).not.toHaveBeenCalled();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('%s cancels when not busy', (_name, act) => {
    const { onCancel } = setup();
    act();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
