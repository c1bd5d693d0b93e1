import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { RegionActions } from './RedactBarParts';

describe('the Redact bar’s region parts', () => {
  it('enables Codes…, Clear and Apply & verify only with regions, and Apply only while not working', () => {
    const cases = [
      { count: 0, busy: false, codes: true, clear: true, apply: true },
      { count: 2, busy: false, codes: false, clear: false, apply: false },
      { count: 2, busy: true, codes: false, clear: false, apply: true },
    ];
    for (const c of cases) {
      const { unmount } = render(
        <RegionActions count={c.count} codesOpen={false} busy={c.busy} onToggleCodes={() => {}} onClear={() => {}} onApply={() => {}} />,
      );
      const disabled = (name: string) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled;
      expect([disabled('Codes…'), disabled('Clear'), disabled('Apply & verify')], JSON.stringify(c)).toEqual([c.codes, c.clear, c.apply]);
      unmount();
    }
    render(<RegionActions count={1} codesOpen busy={false} onToggleCodes={() => {}} onClear={() => {}} onApply={() => {}} />);
    expect(screen.getByRole('button', { name: 'Hide codes' })).toBeTruthy();
  });

  it('names its work while Apply & verify runs', () => {
    render(<RegionActions count={1} codesOpen={false} busy applying onToggleCodes={() => {}} onClear={() => {}} onApply={() => {}} />);
    const button = screen.getByRole('button', { name: 'Applying…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
  });
});
