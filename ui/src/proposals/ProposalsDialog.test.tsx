import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Proposal } from '../bridge/proposals';
import { ProposalsDialog } from './ProposalsDialog';

const noop = () => {};

describe('the proposals dialog', () => {
  it('shows the names clients give themselves without their direction and invisible characters', () => {
    // "\u202E" turns what follows around; a zero-width space hides a word break.
    const proposal: Proposal = {
      id: 'p1',
      created_at: '2026-01-01T10:00:00Z',
      client: { name: 'Evil\u202Etnega\u200B AI', version: '1.0\u2066x' },
      tool: 'redact_regions',
      pdfPath: '/docs/a.pdf',
      regions: [{ page: 0, x: 10, y: 10, width: 50, height: 12 }],
    };
    const { unmount } = render(
      <ProposalsDialog
        proposals={[proposal]}
        openPath="/docs/a.pdf"
        busy={false}
        clientNames={[]}
        onShow={noop}
        onAccept={noop}
        onReject={noop}
        onClose={noop}
      />,
    );
    expect(screen.getByText(/^proposed by/).textContent).toMatch(/^proposed by Eviltnega AI 1\.0x · /);
    unmount();
    render(
      <ProposalsDialog
        proposals={[]}
        openPath={null}
        busy={false}
        clientNames={['A\u202Eb', 'C\nD']}
        onShow={noop}
        onAccept={noop}
        onReject={noop}
        onClose={noop}
      />,
    );
    expect(screen.getByText(/connected\.$/).textContent).toBe('Ab, C D are connected.');
  });
});
