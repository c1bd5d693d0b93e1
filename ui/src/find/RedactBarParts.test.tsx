import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BUILT_IN_CODES } from './reasonCodes';
import { RegionActions, RegionCodesList } from './RedactBarParts';

describe('the Redact bar’s region parts', () => {
  it('enables Codes…, Clear and Apply & verify only with regions, and Apply only while not working', () => {
    const cases = [
      { count: 0, busy: false, codes: true, clear: true, apply: true },
      { count: 2, busy: false, codes: false, clear: false, apply: false },
      { count: 2, busy: true, codes: false, clear: false, apply: true },
    ];
    for (const c of cases) {
      const { unmount } = render(<RegionActions count={c.count} codesOpen={false} busy={c.busy} onToggleCodes={() => {}} onClear={() => {}} onApply={() => {}} />);
      const disabled = (name: string) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled;
      expect([disabled('Codes…'), disabled('Clear'), disabled('Apply & verify')], JSON.stringify(c)).toEqual([c.codes, c.clear, c.apply]);
      unmount();
    }
    render(<RegionActions count={1} codesOpen busy={false} onToggleCodes={() => {}} onClear={() => {}} onApply={() => {}} />);
    expect(screen.getByRole('button', { name: 'Hide codes' })).toBeTruthy();
  });

  it('lists each region with its page, source and a code select named by page and position', () => {
    const onCode = vi.fn();
    render(
      <RegionCodesList
        codes={BUILT_IN_CODES}
        onCode={onCode}
        regions={[
          { page: 0, rect: { x: 0, y: 0, width: 1, height: 1 }, userCode: 'PII' },
          { page: 2, rect: { x: 0, y: 0, width: 1, height: 1 }, source: 'ocr' },
          { page: 2, rect: { x: 0, y: 0, width: 1, height: 1 }, source: 'ocr', corrected: true, machineText: 'Jane Dce' },
        ]}
      />,
    );
    expect(screen.getByText(/^Codes are editable until you click Apply & verify/)).toBeTruthy();
    expect(screen.getAllByText(/^Page \d$/).map((el) => el.textContent)).toEqual(['Page 1', 'Page 3', 'Page 3']);
    expect(screen.getByText('Manual')).toBeTruthy();
    expect(screen.getByText('OCR')).toBeTruthy();
    expect(screen.getByText('OCR · corrected').getAttribute('title')).toBe('You corrected this text. OCR read "Jane Dce".');
    expect((screen.getByLabelText('Exemption code for the region on page 1, 1') as HTMLSelectElement).value).toBe('PII');
    fireEvent.change(screen.getByLabelText('Exemption code for the region on page 3, 2'), { target: { value: 'FOI_S42' } });
    expect(onCode).toHaveBeenCalledWith(2, 'FOI_S42');
  });
});
