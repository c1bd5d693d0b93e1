import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PiiReviewDialog, type PiiReviewDialogProps } from '../detect/PiiReviewDialog';
import type { PiiMatch } from '../detect/pii';
import type { OcrWord } from '../find/model';
import { BUILT_IN_CODES } from '../find/reasonCodes';
import { OcrReviewDialog, type OcrReviewDialogProps } from './OcrReviewDialog';
import { applyCorrection } from './review';
import { nothingScanned } from './useScan';
import { emptyRun } from './run';

const word = (page: number, text: string, i: number, extra: Partial<OcrWord> = {}): OcrWord => ({
  id: `${page}:${i}`,
  page,
  text,
  confidence: 88.6,
  rect: { x: 10 * i, y: 0, width: 8, height: 10 },
  ...extra,
});

function Review(props: Partial<OcrReviewDialogProps> & { initial: OcrWord[] }) {
  const [words, setWords] = useState(props.initial);
  return (
    <OcrReviewDialog
      words={words}
      bornDigitalPages={[]}
      rotatedPages={[]}
      renderFailedPages={[]}
      preselect={new Set()}
      labels={new Map()}
      busy={false}
      onCancel={() => {}}
      onConfirm={() => {}}
      onCorrect={(id, input) => setWords((w) => applyCorrection(w, id, input))}
      {...props}
    />
  );
}

const text = () => document.body.textContent ?? '';

describe('the OCR review', () => {
  it.each([
    [[word(1, 'Jane', 0)], new Set<string>(), '1 word read from scanned page. Check the ones to mark for redaction.'],
    [
      [word(1, 'Jane', 0), word(2, 'Doe', 1)],
      new Set(['1:0']),
      '2 words read from scanned pages. 1 likely-sensitive item pre-selected \u2014 review and adjust.',
    ],
    [
      [word(1, 'Jane', 0), word(1, 'Doe', 1)],
      new Set(['1:0', '1:1']),
      '2 words read from scanned page. 2 likely-sensitive items pre-selected \u2014 review and adjust.',
    ],
  ])('counts words, pages and preselection (%#)', (words, preselect, summary) => {
    render(<Review initial={words} preselect={preselect} />);
    expect(text()).toContain(summary);
    expect(screen.getByRole('button', { name: `Mark ${preselect.size || words.length} for redaction` })).toBeTruthy();
  });

  it('notes skipped, rotated and unrendered pages, and what no words means', () => {
    render(<Review initial={[]} bornDigitalPages={[0]} rotatedPages={[3, 4]} renderFailedPages={[2]} />);
    for (const note of [
      '\u26a0 Page(s) 3 could not be read (the page image could not be rendered). They were not scanned. Nothing on them is covered by this review.',
      'No page could be read (3).',
      '1 page(s) already have a text layer and were skipped \u2014 use Find or Redact emails there.',
      '\u26a0 2 page(s) could not be scanned (4, 5) \u2014 the page rotation is not a multiple of 90\u00b0, so a redaction box cannot be placed reliably. Review these pages by hand.',
    ])
      expect(text()).toContain(note);
    expect((screen.getByRole('button', { name: 'Mark 0 for redaction' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('corrects a word, badges it and refuses a bad correction under the input', () => {
    render(<Review initial={[word(0, 'J0hn', 0), word(0, 'Doe,', 1)]} />);
    fireEvent.click(screen.getByRole('button', { name: 'Fix the text OCR read as "J0hn" on page 1' }));
    const input = screen.getByLabelText('Corrected text for "J0hn"');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(text()).toContain("A correction can't be empty \u2014 uncheck the word instead of clearing it.");
    fireEvent.change(input, { target: { value: 'John  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('corrected').getAttribute('title')).toBe('You corrected this. OCR read "J0hn".');
    expect(text()).toContain('\u270e You corrected 1 word.');
    expect(screen.getByRole('checkbox', { name: 'John' })).toBeTruthy();
  });

  it('selects a name everywhere, whatever its case and punctuation', () => {
    const onConfirm = vi.fn();
    render(
      <Review initial={[word(0, 'Jane', 0), word(0, 'Doe,', 1), word(1, 'x1', 2), word(1, 'jane', 3)]} preselect={new Set(['1:2'])} onConfirm={onConfirm} />,
    );
    const input = screen.getByPlaceholderText('e.g. Jane Doe');
    fireEvent.change(input, { target: { value: ' Jane Doe ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(text()).toContain('Selected 3 occurrences of "Jane Doe".');
    expect((input as HTMLInputElement).value).toBe('');
    fireEvent.change(input, { target: { value: 'Smith' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(text()).toContain('No occurrences of "Smith" found.');
    fireEvent.click(screen.getByRole('button', { name: 'Mark 4 for redaction' }));
    expect(onConfirm.mock.calls[0]![0].map((w: OcrWord) => w.text)).toEqual(['Jane', 'Doe,', 'x1', 'jane']);
  });

  it('says there is nothing to scan only when no page failed either', () => {
    expect(nothingScanned({ ...emptyRun(), bornDigitalPages: [0] })).toBe(true);
    expect(nothingScanned({ ...emptyRun(), bornDigitalPages: [0], renderFailedPages: [1] })).toBe(false);
    expect(nothingScanned({ ...emptyRun(), bornDigitalPages: [0], rotatedPages: [1] })).toBe(false);
    expect(nothingScanned(emptyRun())).toBe(false);
  });
});

const match = (page: number, label: string, value: string, start = 0): PiiMatch => ({ id: `${page}:${start}:${value}`, page, label, value, rects: [] });

function pii(props: Partial<PiiReviewDialogProps> = {}) {
  const onApply = vi.fn();
  render(
    <PiiReviewDialog
      matches={[]}
      skippedPages={[]}
      busy={false}
      codes={BUILT_IN_CODES}
      onCancel={() => {}}
      onApply={onApply}
      onManageCodes={() => {}}
      {...props}
    />,
  );
  return onApply;
}

describe('the personal-info review', () => {
  it('starts every match checked with its label\u2019s code, and applies the chosen ones', () => {
    const matches = [match(0, 'email', 'a@b.co'), match(2, 'card', '4111 1111 1111 1111'), match(2, 'BSB', 'BSB 123-456', 40)];
    const onApply = pii({ matches });
    expect(text()).toContain('3 matches detected (emails, SSNs, cards, phones). Uncheck anything to keep.');
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Page 1', 'Page 3']);
    const code = (value: string) => screen.getByRole('combobox', { name: `Exemption code for ${value}` }) as HTMLSelectElement;
    expect([code('a@b.co').value, code('4111 1111 1111 1111').value, code('BSB 123-456').value]).toEqual(['PII', 'CONFIDENTIAL', '']);
    fireEvent.click(screen.getByRole('checkbox', { name: 'a@b.co' }));
    expect(code('a@b.co').disabled).toBe(true);
    expect(text()).toContain('2 selected');
    fireEvent.change(screen.getByRole('combobox', { name: 'Default exemption code for all matches' }), { target: { value: 'FOI_S42' } });
    fireEvent.click(screen.getByRole('button', { name: 'Redact 2 & verify' }));
    const [chosen, codes] = onApply.mock.calls[0]!;
    expect(chosen.map((m: PiiMatch) => m.value)).toEqual(['4111 1111 1111 1111', 'BSB 123-456']);
    expect([...codes.values()]).toEqual(['FOI_S42', 'FOI_S42', 'FOI_S42']);
  });

  it('shows the rotated-page note and unplaced values without matches', () => {
    pii({ skippedPages: [0, 3], unplaced: [{ page: 1, label: 'email', value: 'x@y.io', start: 0, end: 6 }] });
    expect(text()).toContain('0 matches detected');
    expect(text()).toContain('No personal info detected.');
    expect(text()).toContain("\u26a0 2 rotated page(s) skipped (1, 4) \u2014 auto-detection doesn't handle rotation yet. Redact those manually.");
    expect(text()).toContain('Page 2: x@y.io (email)');
    expect((screen.getByRole('button', { name: 'Redact 0 & verify' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('reads "Redacting\u2026" while busy', () => {
    pii({ matches: [match(0, 'SSN', '123-45-6789')], busy: true });
    expect(screen.getByRole('button', { name: 'Redacting\u2026' })).toBeTruthy();
    expect(text()).toContain('1 match detected');
  });
});
