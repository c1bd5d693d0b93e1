import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { initialToolOptions } from '../edit/toolOptions';
import { ToolBar } from './ToolBar';

const redactBar = (flowsStatus: string | null) => (
  <ToolBar
    tool="redact"
    options={initialToolOptions}
    onOptions={() => {}}
    anchorProof={false}
    onAnchorProof={() => {}}
    preserveMetadata={false}
    onPreserveMetadata={() => {}}
    regionCount={0}
    measurementCount={0}
    redactParts={{ flows: <button type="button">Scan document (OCR)</button>, flowsStatus }}
  />
);

describe('the Detect panel of a narrow Redact bar', () => {
  // A press inside closes the panel, so a started flow's progress would otherwise be out of sight.
  it('says what a started flow is doing beside the closed button, and only then', () => {
    const progress = 'Reading page 2 of 5\u2026';
    const { rerender } = render(redactBar(progress));
    const toggle = screen.getByRole('button', { name: 'Detect \u25be' });
    expect(toggle.nextElementSibling?.textContent).toBe(progress);
    fireEvent.click(toggle);
    expect(screen.queryByText(progress)).toBeNull();
    fireEvent.click(toggle);
    expect(screen.getByText(progress)).toBeTruthy();
    rerender(redactBar(null));
    expect(screen.queryByText(progress)).toBeNull();
  });
});
