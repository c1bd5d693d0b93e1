import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { pendingSummary, StatusBar } from './StatusBar';

describe('status bar', () => {
  it.each([
    [0, 0, ''],
    [1, 2, '1 redaction pending \u00b7 2 annotations'],
    [3, 0, '3 redactions pending'],
    [0, 1, '1 annotation'],
  ])('%s regions and %s annotations read "%s"', (regions, annotations, text) => {
    expect(pendingSummary(regions, annotations)).toBe(text);
  });

  it('pending regions lead to the Redact tools; the page and zoom follow', () => {
    const onShowPending = vi.fn();
    render(
      <StatusBar
        fileName="a.pdf"
        path="/x/a.pdf"
        currentPage={4}
        pageCount={9}
        zoomPercent={120}
        regions={1}
        annotations={2}
        note="Selected"
        onShowPending={onShowPending}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: '1 redaction pending \u00b7 2 annotations' }));
    expect(onShowPending).toHaveBeenCalledOnce();
    expect(screen.getByRole('button').title).toBe('Show the Redact tools, where Apply & verify is');
    expect(screen.getByText('a.pdf').title).toBe('/x/a.pdf');
    for (const text of ['Page 4 of 9', '120%', 'Selected']) expect(screen.getByText(text)).toBeTruthy();
  });
});
