import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { CheckResultView } from '../bridge/check';
import { summaryOf } from '../delivery/fixtures';
import { asText, LiveStatusLine, resultTitle, useAnnounced, useLiveStatus } from './liveStatus';

describe('the verdict a new result announces', () => {
  const v2 = (view: Partial<CheckResultView>) => ({ state: 'safe_to_send', blocking: false, summary: '', sha256: 'ab', ...view }) as CheckResultView;
  it.each([
    ['a plain result that passed', summaryOf({ all_passed: true }), 'Redaction verified'],
    ['a plain result that passed unsealed', summaryOf({ all_passed: true, sealed: false }), 'Redaction verified'],
    ['a plain result that failed', summaryOf({ all_passed: false }), 'Redaction verification failed'],
    ['a safe version-2 view', summaryOf({ audit_v2_view: v2({}) }), 'Safe to Send'],
    ['a blocking version-2 view', summaryOf({ audit_v2_view: v2({ state: 'needs_review', blocking: true }) }), 'Needs Review \u2014 problems found'],
    // The view decides, never the summary's flag beside it.
    ['an unknown version-2 state beside a passing flag', summaryOf({ all_passed: true, audit_v2_view: v2({ state: 'fine' as never }) }), 'Cannot Verify'],
  ])('%s', (_, summary, title) => {
    expect(resultTitle(summary)).toBe(title);
  });
});

interface Sources {
  progress: string | null;
  result: { title: string } | null;
}

function Line({ progress, result }: Sources) {
  const status = useLiveStatus();
  useAnnounced(progress, asText, status.announce);
  useAnnounced(result, (r) => r.title, status.announce);
  return <LiveStatusLine status={status} />;
}

describe('the status line', () => {
  it('holds the latest announcement, once per new value, and a repeated text is a new node', () => {
    const view = render(<Line progress={null} result={null} />);
    const region = view.container.querySelector('[role="status"]')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.textContent).toBe('');

    const shown: Array<string | null | undefined> = [];
    const nodes: Array<Node | null> = [];
    const step = (props: Sources) => {
      view.rerender(<Line {...props} />);
      shown.push(region.textContent);
      nodes.push(region.firstChild);
    };
    const passed = { title: 'Redaction verified' };
    step({ progress: 'Reading page 1 of 2\u2026', result: null });
    step({ progress: 'Reading page 2 of 2\u2026', result: null });
    // The same progress again is no new event; the end of the run says nothing.
    step({ progress: 'Reading page 2 of 2\u2026', result: null });
    step({ progress: null, result: null });
    step({ progress: null, result: passed });
    // A second delivery with the same verdict is heard again.
    step({ progress: null, result: { title: 'Redaction verified' } });
    expect(shown).toEqual([
      'Reading page 1 of 2\u2026',
      'Reading page 2 of 2\u2026',
      'Reading page 2 of 2\u2026',
      'Reading page 2 of 2\u2026',
      'Redaction verified',
      'Redaction verified',
    ]);
    expect(nodes[2]).toBe(nodes[1]);
    expect(nodes[3]).toBe(nodes[1]);
    expect(nodes[5]).not.toBe(nodes[4]);
  });

  it('a text handed over directly replaces whatever was there', () => {
    let announce: (text: string) => void = () => {};
    function Direct() {
      const status = useLiveStatus();
      announce = status.announce;
      useAnnounced('No matches', asText, status.announce);
      return <LiveStatusLine status={status} />;
    }
    const view = render(<Direct />);
    const region = view.container.querySelector('[role="status"]')!;
    expect(region.textContent).toBe('No matches');
    act(() => announce('2 pending redaction(s) on page(s) 3, 4 could not be restored and were dropped. Re-check those pages before applying.'));
    expect(region.textContent).toBe('2 pending redaction(s) on page(s) 3, 4 could not be restored and were dropped. Re-check those pages before applying.');
  });
});
