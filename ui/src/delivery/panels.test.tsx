import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AuditVerification, CheckResultView } from '../bridge/results';
import { protectedChecked, summaryOf } from './fixtures';
import { ResultPanel, type PanelActions } from './ResultPanel';
import { VerifyDialog } from './VerifyDialog';

const view: CheckResultView = {
  state: 'needs_review',
  blocking: true,
  summary: 'Removed text is still in the file.',
  sha256: '0123456789abcdef0123456789abcdef',
  problems: [
    { text: 'Removed text survives', pages: [1, 2, 3, 4, 5, 6, 7], regions: [0, 3] },
    { text: 'One more', pages: [2], regions: [1] },
  ],
  checked: [{ text: 'never shown for a blocking look' }],
  decidedBy: [{ text: 'Decided by a person' }],
};

const actions = (): PanelActions => ({ openSidecar: vi.fn(async () => undefined), reveal: vi.fn(async () => undefined), alert: vi.fn(async () => undefined) });

describe('the result panel', () => {
  it('shows a version-2 result with the banner, sections and survivor actions', async () => {
    const showPage = vi.fn();
    const redactAgain = vi.fn(async () => 'Veskar couldn\u2019t read the text');
    render(
      <ResultPanel
        result={{ summary: summaryOf({ audit_v2_view: view }), failed: false }}
        onDismiss={() => undefined}
        onSaveCertificate={() => undefined}
        survivor={{ showPage, redactAgain }}
        actions={actions()}
      />,
    );
    const banner = screen.getByTestId('check-banner');
    expect(banner.dataset.look).toBe('blocking');
    expect(banner.textContent).toContain('Needs Review \u2014 problems found');
    expect([...document.querySelectorAll('[data-section]')].map((s) => s.getAttribute('data-section'))).toEqual(['problems']);
    const first = screen.getByText('Removed text survives').closest('li')!;
    expect(
      within(first)
        .getAllByRole('button', { name: /^Show page/ })
        .map((b) => b.textContent),
    ).toEqual([1, 2, 3, 4, 5].map((p) => `Show page ${p}`));
    fireEvent.click(within(first).getByRole('button', { name: 'Redact removed text 2 of 2 too' }));
    await waitFor(() => expect(screen.getByTestId('survivor-note').textContent).toBe('Veskar couldn\u2019t read the text'));
    expect(redactAgain).toHaveBeenCalledWith(3, [1, 2, 3, 4, 5, 6, 7]);
    const second = screen.getByText('One more').closest('li')!;
    fireEvent.click(within(second).getByRole('button', { name: 'Show me' }));
    expect(showPage).toHaveBeenCalledWith(2);
    expect(within(second).getByRole('button', { name: 'Redact this occurrence too' })).toBeTruthy();
    expect(screen.getByText(/^file 01234567\u202689abcdef \u00b7 in aaaaaaaa\u2026aaaaaaaa$/)).toBeTruthy();
  });

  const LEFT_OUT = 'Your own markup was left out of the output where a region covers it: part of a highlight on page 1.';
  it.each([
    [0, undefined, ['No hidden layers, embedded files or comments'], []],
    [1, undefined, ['No hidden layers or embedded files'], ['1 comment made in another application was removed']],
    [3, LEFT_OUT, ['No hidden layers or embedded files'], [LEFT_OUT, '3 comments made in other applications were removed']],
  ])(
    'with %i comments of other applications removed, says so and claims none were there only when none were; names own markup left out',
    (removed, leftOut, checked, information) => {
      const safe: CheckResultView = {
        state: 'safe_to_send',
        summary: 'Nothing found.',
        sha256: '0123456789abcdef0123456789abcdef',
        checked: [{ text: 'No hidden layers, embedded files or comments' }],
      };
      render(
        <ResultPanel
          result={{
            summary: summaryOf({ audit_v2_view: safe }),
            failed: false,
            removedComments: removed,
            ...(leftOut === undefined ? {} : { leftOutMarkup: leftOut }),
          }}
          onDismiss={() => undefined}
          onSaveCertificate={() => undefined}
          actions={actions()}
        />,
      );
      const texts = (section: string) => [...document.querySelectorAll(`[data-section="${section}"] li`)].map((li) => li.textContent ?? '');
      expect(texts('checked').map((t) => t.replace(/^\u2713\s*/, ''))).toEqual(checked);
      expect(texts('information').map((t) => t.replace(/^\u2139\s*/, ''))).toEqual(information);
    },
  );

  it('folds to its verdict and buttons and unfolds on demand, for both kinds of result', () => {
    for (const summary of [summaryOf({ audit_v2_view: view }), summaryOf()]) {
      const { unmount } = render(
        <ResultPanel result={{ summary, failed: false }} onDismiss={() => undefined} onSaveCertificate={() => undefined} actions={actions()} />,
      );
      const fold = screen.getByRole('button', { name: 'Fold' });
      expect(fold.getAttribute('aria-expanded')).toBe('true');
      const details = screen.queryByRole('button', { name: 'dismiss' });
      expect(details).not.toBeNull();
      fireEvent.click(fold);
      // One line: the verdict in a few words and what can be done with the output.
      const folded = screen.getByTestId(summary.audit_v2_view ? 'result-v2' : 'result-plain');
      expect([...folded.children].map((c) => c.tagName)).toEqual(['P', 'DIV', 'BUTTON']);
      expect(folded.firstElementChild!.textContent).toMatch(summary.audit_v2_view ? /^Needs Review \u2014 problems found$/ : /^Redaction verified/);
      expect(screen.queryByTestId('check-banner')).toBeNull();
      expect(screen.queryByRole('button', { name: 'dismiss' })).toBeNull();
      expect(screen.queryByText(/^file |^out /)).toBeNull();
      expect(screen.getByRole('button', { name: 'Open report' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Show details' }).getAttribute('aria-expanded')).toBe('false');
      fireEvent.click(screen.getByRole('button', { name: 'Show details' }));
      expect(screen.getByRole('button', { name: 'dismiss' })).toBeTruthy();
      unmount();
    }
  });

  // A scan redacted with its recognised words drawn as invisible text: the
  // layer was never compared with the image, so the core answers review and
  // the panel shows that, never Safe to Send nor "no scanned pages".
  it('shows a searchable scan delivery as needing review', () => {
    const scan: CheckResultView = {
      state: 'needs_review',
      blocking: false,
      summary: 'No problems found, but 1 item needs a person to look at it before this file is sent. 1 page checked.',
      sha256: '0123456789abcdef0123456789abcdef',
      review: [{ text: 'Page content is an image only on page 1, so any text there was not read.', pages: [1] }],
      checked: [{ text: 'Single version: no earlier saves recoverable' }, { text: 'Searchable text on scanned pages matches the sealed report' }],
    };
    render(
      <ResultPanel
        result={{ summary: summaryOf({ audit_v2_view: scan }), failed: false }}
        searchable={<p>Searchable: 26 words on page 1.</p>}
        onDismiss={() => undefined}
        onSaveCertificate={() => undefined}
        survivor={{ showPage: () => undefined }}
      />,
    );
    const banner = screen.getByTestId('check-banner');
    expect(banner.dataset.look).toBe('review');
    expect(banner.textContent).toContain('Needs Review');
    const panel = screen.getByTestId('result-v2').textContent!;
    expect(panel).toContain('Page content is an image only on page 1, so any text there was not read.');
    expect(panel).toContain('Searchable: 26 words on page 1.');
    expect(panel).not.toContain('Safe to Send');
    expect(panel).not.toContain('no scanned pages');
  });

  it('has no "Redact \u2026 too" without the last delivery\u2019s handler', () => {
    render(
      <ResultPanel
        result={{ summary: summaryOf({ audit_v2_view: view }), failed: false }}
        onDismiss={() => undefined}
        onSaveCertificate={() => undefined}
        survivor={{ showPage: () => undefined }}
      />,
    );
    expect(screen.queryByRole('button', { name: /^Redact/ })).toBeNull();
  });

  it.each([
    [true, 'Redaction verified & sealed \u2713 1 region(s), metadata scrubbed, signed.'],
    [false, 'Redaction verified \u2014 not sealed 1 region(s), metadata scrubbed, signed.'],
  ])('heads an older-format export by its seal (sealed %s)', (sealed, text) => {
    render(
      <ResultPanel
        result={{ summary: summaryOf({ sealed, signature_public_key: 'k'.repeat(40) }), failed: false }}
        onDismiss={() => undefined}
        onSaveCertificate={() => undefined}
      />,
    );
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    ['the same bytes', summaryOf({ output_sha256: 'b'.repeat(64), published_sha256: 'b'.repeat(64) }), /^out bbbb/],
    // A password-protected file is the verified content encrypted: both digests, each named.
    [
      'a password-protected file',
      summaryOf({ output_sha256: 'b'.repeat(64), published_sha256: 'e'.repeat(64) }),
      /^verified content bbbb.* \u00b7 file eeee.* \u00b7 in aaaa/,
    ],
  ])('names the digests of an older-format output (%s)', (_name, summary, line) => {
    render(<ResultPanel result={{ summary, failed: false }} onDismiss={() => undefined} onSaveCertificate={() => undefined} />);
    expect(screen.getByTestId('result-digests').textContent).toMatch(line);
  });

  it('names the failed action in its alert and keeps the panel', async () => {
    const a = actions();
    a.reveal = vi.fn(async () => Promise.reject(new Error('no file manager')));
    a.openSidecar = vi.fn(async () => Promise.reject(new Error('missing')));
    render(<ResultPanel result={{ summary: summaryOf(), failed: false }} onDismiss={() => undefined} onSaveCertificate={() => undefined} actions={a} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show in Files' }));
    fireEvent.click(screen.getByRole('button', { name: 'Audit JSON' }));
    await waitFor(() => expect(vi.mocked(a.alert).mock.calls.map((c) => c[0])).toEqual(['Reveal: no file manager', 'Open JSON: missing']));
    expect(a.openSidecar).toHaveBeenCalledWith('/out/a.redacted.pdf.audit.json');
  });

  it('shows a keychain denial as its own alert without the marker, and hides "dismiss"', () => {
    render(
      <ResultPanel
        result={{ summary: summaryOf({ sealed: false, warnings: ['VESKAR_KEYSTORE_ACCESS_DENIED: sealed with a one-time key'] }), failed: false }}
        onDismiss={() => undefined}
        onSaveCertificate={() => undefined}
      />,
    );
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('Document NOT sealed \u2014 keyring access was denied');
    expect(alert.textContent).toContain('sealed with a one-time key');
    expect(alert.textContent).not.toContain('VESKAR_KEYSTORE');
    expect(screen.queryByRole('button', { name: 'dismiss' })).toBeNull();
  });
});

const legacy: AuditVerification = {
  found_report: true,
  seal_valid: true,
  all_passed: true,
  audit_v2_recognized: false,
  metadata_scrubbed: true,
  decision_channel: 'mcp-agent',
  region_count: 2,
  page_count: 1,
  input_matches_source: null,
  input_sha256: '0123456789abcdefghijklmnop',
};
const v2: AuditVerification = {
  found_report: true,
  seal_valid: true,
  all_passed: true,
  audit_v2_recognized: true,
  audit_v2_seal_valid: true,
  seal_era_label: 'ML-DSA-87 + ECDSA P-384',
  audit_v2_view: { state: 'safe_to_send', blocking: false, summary: 'Nothing hidden.', sha256: 'ab', checked: [{ text: 'Text layer' }] },
};

function dialog(result: AuditVerification, extra: Partial<Parameters<typeof VerifyDialog>[0]> = {}) {
  const onCheckSource = vi.fn();
  render(
    <VerifyDialog
      name="a.pdf"
      result={result}
      anchor={null}
      signature={{ kind: 'result', result: { found_signature: false } }}
      busy={false}
      onClose={() => undefined}
      onCheckSource={onCheckSource}
      onSaveCertificate={() => undefined}
      {...extra}
    />,
  );
  return { onCheckSource };
}

const rowText = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe('the Verify dialog', () => {
  it('for a PDF without report or signature: the warning, no attestation, no certificate', () => {
    dialog({ found_report: false, seal_valid: false, all_passed: false });
    expect(screen.getByRole('dialog', { name: 'No Veskar audit report found in this PDF' })).toBeTruthy();
    expect(screen.queryByText(/This certificate attests/)).toBeNull();
    expect(rowText('Digital signature')).toBe('No digital signature');
    expect(screen.queryByRole('button', { name: 'Save certificate (PDF)' })).toBeNull();
  });

  it('for a password-protected output: says which digest it checked and names every other for what it is', () => {
    dialog({ found_report: false, seal_valid: false, all_passed: false }, { protectedState: protectedChecked() });
    expect(screen.getByRole('dialog', { name: 'Password-protected \u2014 content matches the report beside it' })).toBeTruthy();
    expect(rowText('Digest checked')).toBe('SHA-256 of this file as its password opens it (qpdf version 11.3.0): matches the report \u2713');
    const lines = screen.getByTestId('verify-protected').querySelector('pre')!.textContent!.split('\n');
    expect(lines.slice(0, 4)).toEqual([
      'opened dddddddddd\u2026dddddddddd (this file as its password opens it)',
      'recorded dddddddddd\u2026dddddddddd (the report beside it)',
      'file ffffffffff\u2026ffffffffff (the encrypted file as it is)',
      'content cccccccccc\u2026cccccccccc (before encryption, reported, UNVERIFIED)',
    ]);
    // The report is not sealed: nothing is attested and no certificate is offered.
    expect(screen.queryByText(/This certificate attests/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save certificate (PDF)' })).toBeNull();
  });

  it('for a protected output checked against a report the person chose: names that report, and offers the choice only when handed', () => {
    const onChooseReport = vi.fn();
    dialog(
      { found_report: false, seal_valid: false, all_passed: false },
      { protectedState: { ...protectedChecked({ matches: false }), chosenReport: '/kept/r.json' }, onChooseReport },
    );
    expect(screen.getByRole('dialog', { name: 'Password-protected \u2014 content does NOT match the report you chose' })).toBeTruthy();
    expect(screen.getByTestId('verify-protected').querySelector('pre')!.textContent!.split('\n')[1]).toBe(
      'recorded dddddddddd\u2026dddddddddd (the report you chose)',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Choose its report\u2026' }));
    expect(onChooseReport).toHaveBeenCalledTimes(1);
    cleanup();
    dialog({ found_report: false, seal_valid: false, all_passed: false }, { protectedState: protectedChecked() });
    expect(screen.queryByRole('button', { name: 'Choose its report\u2026' })).toBeNull();
  });

  it('for an older report with a valid seal: its rows, and the source check until answered', () => {
    const { onCheckSource } = dialog(legacy);
    expect(rowText('Report')).toBe('veskar.audit/v1 (legacy)');
    expect(rowText('Tamper-evidence seal')).toBe('valid \u2713');
    expect(rowText('Timestamp anchor')).toBe('no anchor evidence supplied');
    expect(rowText('Decided by')).toBe('AI AGENT (MCP write tool \u2014 not human-reviewed)');
    expect(rowText('Redactions')).toBe('2 region(s) \u00b7 1 page(s)');
    expect(document.querySelector('pre')!.textContent!.split('\n')[0]).toBe('input 0123456789\u2026ghijklmnop');
    fireEvent.click(screen.getByRole('button', { name: 'check against source\u2026' }));
    expect(onCheckSource).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Save certificate (PDF)' })).toBeTruthy();
  });

  it.each([
    [true, 'matches source \u2713'],
    [false, 'does NOT match \u2717'],
  ])('shows the answered source comparison (%s)', (matches, text) => {
    dialog({ ...legacy, input_matches_source: matches });
    expect(rowText('Source correspondence')).toBe(text);
  });

  it('for an older report with a broken seal: nothing it says is presented as checked', () => {
    dialog({ ...legacy, seal_valid: false, report_warnings: ['all fine'] });
    expect(rowText('Attested verdict')).toBe('unverifiable \u2014 seal invalid');
    expect(rowText('Source correspondence')).toBe('unavailable \u2014 seal invalid');
    expect(rowText('Redactions')).toBe('2 region(s) \u00b7 1 page(s) (reported, UNVERIFIED)');
    expect(screen.getByText('\u201call fine\u201d')).toBeTruthy();
  });

  // Only a seal that holds proves what the report says: under a broken one
  // no attestation, reliance line or report section is shown.
  const reliance = { reliance_not_safe: 'Do not rely on this file as safe to send.' };
  it.each([
    ['valid', { ...v2, ...reliance }, 'Safe to Send', 'valid \u2713', true],
    ['invalid', { ...v2, ...reliance, audit_v2_seal_valid: false }, 'Seal INVALID \u2014 report altered or unsigned', 'INVALID \u2717', false],
    [
      'removed',
      { ...v2, ...reliance, audit_v2_seal_valid: false, seal_removed: true },
      'Seal REMOVED \u2014 file re-saved or changed after sealing',
      'REMOVED \u2717',
      false,
    ],
    ['valid but removed', { ...v2, ...reliance, seal_removed: true }, 'Safe to Send', 'valid \u2713', false],
  ])('for a version-2 report whose seal is %s: headline, seal row, and what it proves', (_name, result, title, seal, proves) => {
    dialog(result);
    expect(screen.getByRole('dialog', { name: title })).toBeTruthy();
    expect(rowText('Tamper-evidence seal')).toBe(seal);
    expect(screen.queryByText(/This certificate attests/) !== null).toBe(proves);
    expect(screen.queryByTestId('verify-reliance-not-safe') !== null).toBe(proves);
    expect(screen.queryByTestId('verify-v2-sections') !== null).toBe(proves);
    expect(screen.queryByText('Text layer') !== null).toBe(proves);
    if (proves) expect(screen.getByTestId('verify-seal-era').textContent).toContain('ML-DSA-87 + ECDSA P-384');
  });

  it('for an older report whose seal is broken: no attestation and no reliance line', () => {
    dialog({ ...legacy, ...reliance, seal_valid: false });
    expect(screen.queryByText(/This certificate attests/)).toBeNull();
    expect(screen.queryByTestId('verify-reliance-not-safe')).toBeNull();
  });

  it('shows a signature failure inside the dialog', () => {
    dialog(legacy, { signature: { kind: 'error', reason: 'bad /ByteRange' } });
    expect(rowText('Digital signature')).toBe('Signature INVALID \u2717 \u2014 bad /ByteRange');
  });

  it('shows a found signature with its caveats', () => {
    dialog(legacy, {
      signature: {
        kind: 'result',
        result: { found_signature: true, content_verified: true, signer_common_name: '', has_timestamp: false, certificate_expired: true },
      },
    });
    expect(rowText('Digital signature')).toBe('content verified \u2713');
    expect(screen.getByText('Signer: (no common name in certificate) \u2014 as read from the certificate, not validated against any CA')).toBeTruthy();
    expect(screen.getByText('certificate expired')).toBeTruthy();
    expect(screen.getByText('no timestamp')).toBeTruthy();
    expect(screen.getByText('\u26a0 CA trust chain is not validated \u2014 bring-your-own-certificate scope')).toBeTruthy();
  });

  it('words a valid anchor and notes an unpinned authority', () => {
    dialog(legacy, { anchor: { anchor_valid: true, claims_anchored: true, tst_gen_time: '2026-01-02T03:04:05Z', tsa_url: 'https://tsa.test' } });
    const anchor = screen.getByText('Timestamp anchor').nextElementSibling!;
    expect(anchor.textContent).toBe('existed at 2026-01-02T03:04:05Z \u2713 (unpinned TSA)');
    expect(anchor.getAttribute('title')).toMatch(/^RFC 3161 token from https:\/\/tsa.test covers exactly this file\. Note:/);
  });
});
