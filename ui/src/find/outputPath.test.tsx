import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';
import { OutputNameField } from './OutputNameField';
import { pickOutputPath } from './outputPath';

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({ pick_save_path: (args) => `${String(args.defaultPath)}!` });
});
afterEach(removeFakeBridge);

const date = new Date(2026, 0, 9);

describe('pickOutputPath', () => {
  it.each([
    ['/home/u/Report.final.pdf', undefined, '/home/u/Report.final.redacted.pdf'],
    ['C:\\cases\\in.pdf', '{name} {date}', 'C:\\cases\\in 2026-01-09.pdf'],
    ['bare.pdf', '{name}-x', 'bare-x.pdf'],
  ])('offers %j under the template %j as %j', async (source, template, offered) => {
    expect(await pickOutputPath(source, template, date)).toBe(`${offered}!`);
    expect(bridge.callsOf('pick_save_path')).toEqual([{ defaultPath: offered, filterName: 'PDF', filterExtensions: ['pdf'] }]);
  });

  it('uses the stored template when none is given, and null when the dialog is cancelled', async () => {
    localStorage.setItem('veskar.outputNameTemplate', '{name}-out');
    await pickOutputPath('/d/a.pdf', undefined, date);
    expect(bridge.callsOf('pick_save_path')[0]?.defaultPath).toBe('/d/a-out.pdf');
    installFakeBridge({ pick_save_path: () => null });
    expect(await pickOutputPath('/d/a.pdf')).toBeNull();
  });
});

describe('OutputNameField', () => {
  function Field({ sourceName }: { sourceName?: string }) {
    const [template, setTemplate] = useState('{name}.redacted');
    return <OutputNameField template={template} onChange={setTemplate} sourceName={sourceName} />;
  }

  it('shows the resulting name, stores every edit and marks an adjusted name', () => {
    render(<Field />);
    const input = screen.getByRole('textbox', { name: 'Output filename template' });
    expect(input.getAttribute('spellcheck')).toBe('false');
    expect(input.getAttribute('autocapitalize')).toBe('off');
    expect(input.getAttribute('autocorrect')).toBe('off');
    expect(screen.getByTestId('output-file-name').textContent).toBe('Document.redacted.pdf');
    expect(screen.queryByText('(adjusted)')).toBeNull();
    fireEvent.change(input, { target: { value: '{name}:x' } });
    expect(localStorage.getItem('veskar.outputNameTemplate')).toBe('{name}:x');
    fireEvent.change(input, { target: { value: 'a?b' } });
    expect(localStorage.getItem('veskar.outputNameTemplate')).toBe('a?b');
    expect(screen.getByTestId('output-file-name').textContent).toBe('ab.pdf');
    expect(screen.getByText('(adjusted)').getAttribute('title')).toBe(
      "Some characters aren't allowed in a filename and were removed, so the saved name is safe on every system.",
    );
    screen.getByText('Output name');
    screen.getByTitle(
      "Default name for the redacted file. Tokens: {name} = this document's name, {date} = today (YYYY-MM-DD). The certificate is named to sort next to it. Renaming later never invalidates the certificate — verification is by hash.",
    );
  });

  it('names the current document', () => {
    render(<Field sourceName="Brief.v2.pdf" />);
    expect(screen.getByTestId('output-file-name').textContent).toBe('Brief.v2.redacted.pdf');
  });
});
