import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ErrorBox, Modal } from './Modal';

function Dialog({
  onClose,
  content,
  closeOnOverlayClick = false,
}: {
  onClose: () => void;
  content: 'three buttons' | 'nothing focusable' | 'disabled first';
  closeOnOverlayClick?: boolean;
}) {
  return (
    <Modal labelledBy="t" onClose={onClose} closeOnOverlayClick={closeOnOverlayClick}>
      <h2 id="t">Title</h2>
      {content === 'three buttons' && (
        <>
          <button type="button">One</button>
          <a href="#x">Two</a>
          <button type="button">Three</button>
        </>
      )}
      {content === 'disabled first' && (
        <>
          <button type="button" disabled>
            Off
          </button>
          <input aria-label="Field" />
          <span tabIndex={-1}>not in the cycle</span>
        </>
      )}
      {content === 'nothing focusable' && <p>Only text</p>}
    </Modal>
  );
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('focus inside the dialog', () => {
  it.each([
    ['three buttons', 'One'],
    ['disabled first', 'Field'],
  ] as const)('with %s the first focusable element (%s) has focus', (content, name) => {
    render(<Dialog onClose={() => {}} content={content} />);
    expect(document.activeElement).toBe(screen.queryByRole('button', { name }) ?? screen.getByRole('textbox', { name }));
  });

  it.each([
    ['Tab on the last goes to the first', 'Three', false, 'One'],
    ['Shift+Tab on the first goes to the last', 'One', true, 'Three'],
  ])('%s', (_name, from, shiftKey, to) => {
    render(<Dialog onClose={() => {}} content="three buttons" />);
    const start = screen.getByRole('button', { name: from });
    start.focus();
    fireEvent.keyDown(start, { key: 'Tab', shiftKey });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: to }));
  });

  it('Shift+Tab on the panel itself goes to the last', () => {
    render(<Dialog onClose={() => {}} content="three buttons" />);
    const panel = screen.getByRole('dialog');
    panel.focus();
    fireEvent.keyDown(panel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Three' }));
  });

  it.each([false, true])('with nothing focusable the panel keeps focus (Shift %s)', (shiftKey) => {
    render(<Dialog onClose={() => {}} content="nothing focusable" />);
    const panel = screen.getByRole('dialog');
    expect(document.activeElement).toBe(panel);
    const event = fireEvent.keyDown(panel, { key: 'Tab', shiftKey });
    expect(event).toBe(false); // the browser's own move was prevented
    expect(document.activeElement).toBe(panel);
  });

  it.each([
    ['removed', (button: HTMLButtonElement) => button.remove()],
    ['disabled', (button: HTMLButtonElement) => (button.disabled = true)],
  ])('focus comes back to the panel when the focused control is %s, and Escape still closes', async (_how, lose) => {
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} content="three buttons" />);
    const panel = screen.getByRole('dialog');
    const one = screen.getByRole<HTMLButtonElement>('button', { name: 'One' });
    expect(document.activeElement).toBe(one);
    lose(one);
    await Promise.resolve();
    expect(document.activeElement).toBe(panel);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('names the panel by its heading and marks it modal', () => {
    render(<Dialog onClose={() => {}} content="three buttons" />);
    const panel = screen.getByRole('dialog', { name: 'Title' });
    expect(panel.getAttribute('aria-modal')).toBe('true');
  });

  it('gives focus back where it was when it closes', () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Open
          </button>
          {open && <Dialog onClose={() => setOpen(false)} content="three buttons" />}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'One' }));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('closing', () => {
  it('Escape closes only the top dialog, and not the find bar under it', () => {
    const findBar = vi.fn();
    const onWindowKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') findBar();
    };
    window.addEventListener('keydown', onWindowKey);
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <Modal labelledBy="o" onClose={outer}>
        <h2 id="o">Outer</h2>
        <Modal labelledBy="i" onClose={inner}>
          <h2 id="i">Inner</h2>
          <button type="button">Inside</button>
        </Modal>
      </Modal>,
    );
    fireEvent.keyDown(screen.getByRole('button', { name: 'Inside' }), { key: 'Escape' });
    window.removeEventListener('keydown', onWindowKey);
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    expect(findBar).not.toHaveBeenCalled();
  });

  it.each([
    [false, 'backdrop', 0],
    [true, 'backdrop', 1],
    [true, 'panel', 0],
  ] as const)('closeOnOverlayClick %s: a click on the %s closes %i times', (closeOnOverlayClick, where, times) => {
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} content="three buttons" closeOnOverlayClick={closeOnOverlayClick} />);
    fireEvent.click(where === 'backdrop' ? screen.getByTestId('modal-overlay') : screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(times);
  });
});

describe('ErrorBox', () => {
  it('shows its title and text, focuses OK and closes on the backdrop', () => {
    const onClose = vi.fn();
    render(<ErrorBox title="Could not open file" text="read refused" onClose={onClose} />);
    expect(screen.getByRole('dialog', { name: 'Could not open file' }).textContent).toContain('read refused');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
    fireEvent.click(screen.getByTestId('modal-overlay'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
