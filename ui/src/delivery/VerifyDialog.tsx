// The Verify dialog: what a received PDF proves, worded so that nothing
// unproven reads as proven.
import type { ReactNode } from 'react';
import type { AnchorVerification, AuditVerification } from '../bridge/results';
import { CheckBanner, CheckSection } from '../check/parts';
import { notesOf, sectionsFor } from '../check/look';
import { Modal } from '../dialogs/Modal';
import {
  hasSupportedReport,
  isCurrentFormat,
  offersCertificate,
  reportLook,
  sealBroken,
  sealHolds,
  sealRemoved,
  shortValue,
  verifyHeadline,
  type ProtectedState,
  type SignatureState,
  type Tone,
} from './verify';

export interface VerifyDialogProps {
  name: string;
  result: AuditVerification;
  anchor: AnchorVerification | null;
  signature: SignatureState;
  /** Only for a file that needs a password to open. */
  protectedState?: ProtectedState;
  busy: boolean;
  onClose(): void;
  onCheckSource(): void;
  onSaveCertificate(): void;
  /** Offered when a protected file was not shown to match its own report: choose the report in the open dialog. */
  onChooseReport?: () => void;
}

const TONES: Record<Tone, string> = {
  ok: 'border-green-600 bg-green-50',
  warn: 'border-amber-500 bg-amber-50',
  bad: 'border-red-600 bg-red-50',
};

const ATTESTATION =
  'This certificate attests that the listed redactions were applied and the data removed, and that this file is unaltered since sealing. It does not attest that the document contains no other sensitive information, or to the identity of the person who redacted it.';
const UNVERIFIABLE = 'unverifiable \u2014 seal invalid';
const CHANNELS: Record<string, string> = {
  'human-desktop': 'Human (interactive desktop review)',
  'mcp-agent': 'AI AGENT (MCP write tool \u2014 not human-reviewed)',
  cli: 'Engine CLI (decision-maker not recorded)',
};

function Row({ label, children, title, testId }: { label: string; children: ReactNode; title?: string; testId?: string }) {
  return (
    <div className="flex gap-2 text-sm" data-testid={testId}>
      <span className="w-44 shrink-0 text-neutral-600">{label}</span>
      <span title={title}>{children}</span>
    </div>
  );
}

function anchorRow(anchor: AnchorVerification | null): { text: string; title: string } {
  if (anchor === null)
    return {
      text: 'no anchor evidence supplied',
      title:
        'No .anchor.json sidecar was found next to this PDF. The seal above proves integrity, not time \u2014 without an anchor there is no independent proof of WHEN the document was sealed.',
    };
  if (anchor.anchor_valid) {
    const pinned = anchor.chain_validated_to_pinned_root === true;
    return {
      text: `existed at ${anchor.tst_gen_time ?? '(unknown time)'} \u2713${pinned ? '' : ' (unpinned TSA)'}`,
      title: `RFC 3161 token from ${anchor.tsa_url ?? '(unknown TSA)'} covers exactly this file.${
        pinned
          ? ' The timestamp authority chains to a root pinned in this app.'
          : " Note: the timestamp authority is not one this app pins a root for (e.g. an organization's internal TSA) \u2014 the token is internally valid, but this app cannot vouch for the authority."
      }`,
    };
  }
  if (anchor.claims_anchored) return { text: 'anchor INVALID \u2717', title: (anchor.warnings ?? []).join('; ') };
  return {
    text: 'recorded as not anchored',
    title: 'The sidecar honestly records that no timestamp was obtained when this document was sealed (anchoring failed or was declined mid-run).',
  };
}

function LegacyRows({ r, anchor, busy, onCheckSource }: { r: AuditVerification; anchor: AnchorVerification | null; busy: boolean; onCheckSource(): void }) {
  const valid = r.seal_valid;
  const anchorText = anchorRow(anchor);
  const channel = r.decision_channel ?? '';
  return (
    <>
      <Row label="Report" testId="verify-legacy-schema">{`${r.report_schema ?? 'veskar.audit/v1'} (legacy)`}</Row>
      <Row label="Tamper-evidence seal">{valid ? 'valid \u2713' : sealRemoved(r) ? 'REMOVED \u2717' : 'INVALID \u2717'}</Row>
      {r.seal_era_label != null && (
        <Row label="Seal format" testId="verify-seal-era">
          {r.seal_era_label}
        </Row>
      )}
      {valid && r.legacy_unbound_verdict && (
        <p className="text-sm text-amber-800">
          {
            '\u26a0 CAUTION: sealed by a build predating the sign-path gate \u2014 a valid seal proves integrity since sealing, not that this verdict describes this content.'
          }
        </p>
      )}
      <Row
        label="Attested verdict"
        title={
          valid
            ? undefined
            : "The seal is invalid, so the verdict recorded in the report cannot be checked \u2014 this is 'unverifiable', not 'checked and failed'."
        }
      >
        {valid ? (r.all_passed ? 'all regions verified' : 'NOT fully verified') : UNVERIFIABLE}
      </Row>
      <Row label="Timestamp anchor" title={anchorText.title}>
        {anchorText.text}
      </Row>
      <Row label="Metadata" title={valid ? undefined : 'The seal is invalid, so the metadata state recorded in the report cannot be checked.'}>
        {valid ? (r.metadata_preserved_by_request ? 'preserved (by request)' : r.metadata_scrubbed ? 'scrubbed' : 'NOT scrubbed') : UNVERIFIABLE}
      </Row>
      <Row label="Decided by" title={valid ? undefined : 'The seal is invalid, so the decision channel recorded in the report cannot be checked.'}>
        {valid ? (CHANNELS[channel] ?? (channel !== '' ? channel : 'Not recorded (report predates channel stamping)')) : UNVERIFIABLE}
      </Row>
      <Row label="Redactions">{`${r.region_count ?? 0} region(s) \u00b7 ${r.page_count ?? 0} page(s)${valid ? '' : ' (reported, UNVERIFIED)'}`}</Row>
      <Row
        label="Source correspondence"
        title={
          valid
            ? undefined
            : 'The seal is invalid, so the input hash recorded in the report cannot be trusted; comparing a source file against it would prove nothing.'
        }
      >
        {!valid ? (
          'unavailable \u2014 seal invalid'
        ) : r.input_matches_source === true ? (
          'matches source \u2713'
        ) : r.input_matches_source === false ? (
          'does NOT match \u2717'
        ) : (
          <button type="button" disabled={busy} onClick={onCheckSource} className="text-blue-700 underline disabled:text-neutral-400">
            check against source…
          </button>
        )}
      </Row>
      <ul className="text-sm">
        {(r.warnings ?? []).map((w, i) => (
          <li key={i}>{`\u26a0 ${w}`}</li>
        ))}
      </ul>
      {(r.report_warnings ?? []).length > 0 && (
        <div
          className="mt-1 rounded border border-neutral-400 p-2 text-sm"
          title="The tamper-evidence seal is invalid, so this report's own content is attacker-controlled. These lines are quoted verbatim, not verified, and must not be trusted as a verdict."
        >
          <p>Quoted from the unverified report (seal invalid — NOT checked, NOT trusted):</p>
          {(r.report_warnings ?? []).map((w, i) => (
            <p key={i} className="italic">{`\u201c${w}\u201d`}</p>
          ))}
        </div>
      )}
      <pre className="mt-1 whitespace-pre-wrap font-mono text-xs">
        {[
          ...(valid ? [] : ['values below are from the embedded report and are NOT verified (seal invalid)']),
          `input ${shortValue(r.input_sha256)}`,
          `output ${shortValue(r.output_sha256)}${valid ? ' (verified content, pre-embed)' : ' (reported, UNVERIFIED)'}`,
          ...(r.signature_public_key ? [`key ${shortValue(r.signature_public_key)}`] : []),
          `${r.created_at ?? ''} \u00b7 Veskar ${r.veskar_version ?? ''} \u00b7 engine ${r.engine_version ?? ''}`,
        ].join('\n')}
      </pre>
    </>
  );
}

/** Which digest a password-protected file was checked by, and every other digest named for what it is. */
function ProtectedRows({ p }: { p: ProtectedState }) {
  if (p.kind === 'locked') return null;
  const a = p.answer;
  const r = a.report;
  const where = p.chosenReport === undefined ? 'the report beside it' : 'the report you chose';
  return (
    <div data-testid="verify-protected" className="mt-2">
      <Row label="Digest checked" testId="verify-protected-checked">
        {a.matches === null
          ? 'none \u2014 nothing was compared'
          : `SHA-256 of this file as its password opens it (${a.qpdf_version ?? 'qpdf'}): ${a.matches ? 'matches the report \u2713' : 'does NOT match the report \u2717'}`}
      </Row>
      <pre className="mt-1 whitespace-pre-wrap font-mono text-xs">
        {[
          `opened ${shortValue(a.decrypted_sha256)} (this file as its password opens it)`,
          ...(r === null ? [] : [`recorded ${r.recorded_decrypted_sha256 === null ? 'none' : shortValue(r.recorded_decrypted_sha256)} (${where})`]),
          `file ${shortValue(a.file_sha256)} (the encrypted file as it is)`,
          ...(r === null
            ? []
            : [
                `content ${shortValue(r.content_sha256)} (before encryption, reported, UNVERIFIED)`,
                `input ${shortValue(r.input_sha256)} (reported, UNVERIFIED)`,
                `${r.region_count} region(s) \u00b7 ${r.page_count} page(s) (reported, UNVERIFIED)`,
                `${r.created_at} \u00b7 Veskar ${r.veskar_version}`,
              ]),
        ].join('\n')}
      </pre>
    </div>
  );
}

function SignatureRow({ signature }: { signature: SignatureState }) {
  if (signature.kind === 'error') return <Row label="Digital signature">{`Signature INVALID \u2717 \u2014 ${signature.reason}`}</Row>;
  const s = signature.result;
  if (!s.found_signature)
    return (
      <Row
        label="Digital signature"
        title="This PDF carries no PAdES /ByteRange digital signature. The seal above is Veskar's own tamper-evidence seal, not a digital signature — it proves the bytes are unaltered since sealing, not who produced them."
      >
        No digital signature
      </Row>
    );
  return (
    <>
      <Row label="Digital signature">{s.content_verified ? 'content verified \u2713' : 'content NOT verified \u2717'}</Row>
      <p className="text-sm">{`Signer: ${s.signer_common_name || '(no common name in certificate)'} \u2014 as read from the certificate, not validated against any CA`}</p>
      <p className="flex gap-1 text-xs">
        {s.certificate_expired && <span className="rounded bg-red-100 px-1">certificate expired</span>}
        {s.algorithm_weak && <span className="rounded bg-red-100 px-1">weak algorithm</span>}
        <span className="rounded bg-neutral-200 px-1">{s.has_timestamp ? 'RFC 3161 timestamp' : 'no timestamp'}</span>
      </p>
      <ul className="text-sm">
        {[...(s.warnings ?? []), 'CA trust chain is not validated \u2014 bring-your-own-certificate scope'].map((w, i) => (
          <li key={i}>{`\u26a0 ${w}`}</li>
        ))}
      </ul>
    </>
  );
}

export function VerifyDialog({
  name,
  result,
  anchor,
  signature,
  protectedState,
  busy,
  onClose,
  onCheckSource,
  onSaveCertificate,
  onChooseReport,
}: VerifyDialogProps) {
  const head = verifyHeadline(result, protectedState, name);
  const view = result.audit_v2_view ?? null;
  const current = isCurrentFormat(result);
  const look = reportLook(result);
  return (
    <Modal
      labelledBy="verify-modal-title"
      onClose={onClose}
      closeOnOverlayClick
      // Read from its verdict down: the keyboard starts on the dialog, not on
      // a button at the end of a long report, which would scroll the verdict away.
      initialFocus="panel"
      panelClassName="max-h-[90vh] w-full max-w-2xl overflow-auto rounded-lg bg-white p-5 shadow-xl outline-none"
    >
      {head.look !== undefined ? (
        <div data-testid="verify-v2-verdict">
          <CheckBanner look={head.look!} title={head.title} line={head.line ?? ''} titleId="verify-modal-title" />
        </div>
      ) : (
        <div className={`rounded border-l-4 px-3 py-2 ${TONES[head.tone]}`}>
          <h2 id="verify-modal-title" className="font-semibold">
            {head.title}
          </h2>
          {head.detail !== undefined && <p className="text-sm">{head.detail}</p>}
          <p className="text-xs text-neutral-600" title={name}>
            {shortValue(name)}
          </p>
        </div>
      )}
      {sealHolds(result) && (
        <>
          <p className="mt-2 text-sm">{ATTESTATION}</p>
          {result.reliance_not_safe != null && (
            <p data-testid="verify-reliance-not-safe" className="text-sm text-red-800">
              {result.reliance_not_safe}
            </p>
          )}
        </>
      )}
      {current && view !== null && sealHolds(result) && (
        <div data-testid="verify-v2-sections" className="mt-2">
          <Row label="Tamper-evidence seal">{sealBroken(result) ? (sealRemoved(result) ? 'REMOVED \u2717' : 'INVALID \u2717') : 'valid \u2713'}</Row>
          {result.seal_era_label != null && (
            <Row label="Seal format" testId="verify-seal-era">
              {result.seal_era_label}
            </Row>
          )}
          {sectionsFor(look, view).map((key) => (
            <CheckSection key={key} sectionKey={key} items={notesOf(view, key)} />
          ))}
          <ul data-testid="verify-decided-by" className="text-sm">
            {notesOf(view, 'decidedBy').map((n, i) => (
              <li key={i}>{n.text}</li>
            ))}
          </ul>
          <ul data-testid="verify-detection-profile" className="text-sm">
            {notesOf(view, 'detectionProfile').map((n, i) => (
              <li key={i}>{n.text}</li>
            ))}
          </ul>
        </div>
      )}
      {hasSupportedReport(result) && !isCurrentFormat(result) && (
        <div className="mt-2">
          <LegacyRows r={result} anchor={anchor} busy={busy} onCheckSource={onCheckSource} />
        </div>
      )}
      {current && (view === null || !sealHolds(result)) && (
        <div className="mt-2">
          <Row label="Tamper-evidence seal">{sealBroken(result) ? (sealRemoved(result) ? 'REMOVED \u2717' : 'INVALID \u2717') : 'valid \u2713'}</Row>
        </div>
      )}
      {protectedState !== undefined && !result.found_report && <ProtectedRows p={protectedState} />}
      <div className="mt-2">
        <SignatureRow signature={signature} />
      </div>
      <div className="mt-3 flex justify-end gap-2">
        {onChooseReport !== undefined && (
          <button type="button" disabled={busy} onClick={onChooseReport} className="rounded border border-neutral-400 px-3 py-1 text-sm disabled:opacity-50">
            Choose its report{'\u2026'}
          </button>
        )}
        {offersCertificate(result) && (
          <button type="button" onClick={onSaveCertificate} className="rounded border border-neutral-400 px-3 py-1 text-sm">
            Save certificate (PDF)
          </button>
        )}
        <button type="button" onClick={onClose} className="rounded bg-neutral-800 px-3 py-1 text-sm text-white">
          Close
        </button>
      </div>
    </Modal>
  );
}
