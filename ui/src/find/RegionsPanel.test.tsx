import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { BUILT_IN_CODES, type PendingRegion } from './reasonCodes';
import { positionsOnPage, RegionsPanel, type RegionsPanelProps } from './RegionsPanel';

const box = { x: 0, y: 0, width: 1, height: 1 };
const REGIONS: PendingRegion[] = [
  { page: 0, rect: box, userCode: 'PII' },
  { page: 2, rect: box, source: 'ocr' },
  { page: 2, rect: box, source: 'ocr', corrected: true, machineText: 'Jane Dce' },
];

function renderPanel(change: Partial<RegionsPanelProps> = {}) {
  const props: RegionsPanelProps = {
    regions: REGIONS,
    codes: BUILT_IN_CODES,
    texts: ['Jane Doe', undefined, ''],
    selected: null,
    onShow: vi.fn(),
    onCode: vi.fn(),
    onRemove: vi.fn(),
    onClose: vi.fn(),
    ...change,
  };
  const view = render(<RegionsPanel {...props} />);
  return { props, view };
}

describe('the list of marked regions', () => {
  it('lists each region with its page, source and a code select named by page and position', () => {
    const { props } = renderPanel();
    expect(screen.getByRole('complementary', { name: 'Marked regions (3)' })).toBeTruthy();
    expect(screen.getByText(/^Codes are editable until you click Apply & verify/)).toBeTruthy();
    expect(screen.getAllByText(/^Page \d$/).map((el) => el.textContent)).toEqual(['Page 1', 'Page 3', 'Page 3']);
    expect(screen.getByText('Manual')).toBeTruthy();
    expect(screen.getByText('OCR')).toBeTruthy();
    expect(screen.getByText('OCR · corrected').getAttribute('title')).toBe('You corrected this text. OCR read "Jane Dce".');
    expect((screen.getByLabelText('Exemption code for the region on page 1, 1') as HTMLSelectElement).value).toBe('PII');
    fireEvent.change(screen.getByLabelText('Exemption code for the region on page 3, 2'), { target: { value: 'FOI_S42' } });
    expect(props.onCode).toHaveBeenCalledWith(2, 'FOI_S42');
  });

  it('says what each box covers, while reading, and when nothing readable lies under it', () => {
    renderPanel();
    expect(screen.getAllByTestId('region-covers').map((el) => el.textContent)).toEqual([
      '\u201cJane Doe\u201d',
      'Reading\u2026',
      'No readable text under this box',
    ]);
  });

  it('shows, removes and closes by the region’s own index, and marks the chosen one', () => {
    const { props, view } = renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Show the region on page 3, 2' }));
    expect(props.onShow).toHaveBeenCalledWith(2);
    fireEvent.click(screen.getByRole('button', { name: 'Remove the region on page 3, 1' }));
    expect(props.onRemove).toHaveBeenCalledWith(1);
    fireEvent.click(screen.getByRole('button', { name: 'Close the list of marked regions' }));
    expect(props.onClose).toHaveBeenCalledOnce();

    view.unmount();
    renderPanel({ selected: 2 });
    const items = screen.getAllByRole('listitem');
    expect(items.map((item) => item.getAttribute('aria-current'))).toEqual([null, null, 'true']);
    expect(within(items[2]!).getByRole('button', { name: 'Show the region on page 3, 2' })).toBeTruthy();
  });

  it('hands the keyboard on to the region in the removed one’s place, or the one before it at the end', () => {
    function Stateful() {
      const [regions, setRegions] = useState(REGIONS);
      return (
        <RegionsPanel
          regions={regions}
          codes={BUILT_IN_CODES}
          texts={regions.map(() => '')}
          selected={null}
          onShow={() => {}}
          onCode={() => {}}
          onRemove={(index) => setRegions((r) => r.filter((_, i) => i !== index))}
          onClose={() => {}}
        />
      );
    }
    render(<Stateful />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove the region on page 3, 1' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Show the region on page 3, 1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove the region on page 3, 1' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Show the region on page 1, 1' }));
  });

  it('counts positions per page in the document’s order', () => {
    const on = (page: number): PendingRegion => ({ page, rect: box });
    expect(positionsOnPage([on(4), on(0), on(4), on(4), on(0)])).toEqual([1, 1, 2, 3, 2]);
    expect(positionsOnPage([])).toEqual([]);
  });
});
