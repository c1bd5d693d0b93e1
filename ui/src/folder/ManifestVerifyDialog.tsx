// What a production manifest proves: whether its seal holds, whether the run
// was complete, and whether each output beside it is present and unchanged.
import { useCallback, useState } from 'react';
import { verifyBatchManifest } from '../bridge/folder';
import { baseName } from '../bridge/paths';
import { CheckBanner } from '../check/parts';
import { Modal } from '../dialogs/Modal';
import { shortValue } from '../delivery/verify';
import {
  DISPOSITION_LABELS,
  UNREADABLE_VERIFICATION,
  VERDICT_LABELS,
  VERDICT_NOT_RECORDED,
  manifestBanner,
  manifestRows,
  manifestTotalsLine,
  reasonText,
  type ManifestVerification,
  type OutputVerdict,
} from './manifest';

export interface ManifestVerifyDialogProps {
  name: string;
  verdict: ManifestVerification;
  onClose: () => void;
}

const AMBER = 'bg-amber-100 text-amber-900';
const GREY = 'bg-neutral-200 text-neutral-800';

export function DispositionBadge({ disposition, needsYou }: { disposition: keyof typeof DISPOSITION_LABELS; needsYou: boolean }) {
  return <span className={`rounded px-1.5 text-xs ${needsYou ? AMBER : GREY}`}>{DISPOSITION_LABELS[disposition] ?? disposition}</span>;
}

/** An output's own verdict; an older record's output that has none says so. */
export function OutputVerdictChip({ verdict }: { verdict: OutputVerdict | null | undefined }) {
  const look = verdict === 'safe_to_send' ? 'bg-green-100 text-green-800' : verdict === 'unsafe' ? 'bg-red-100 text-red-800' : 'bg-amber-100 text-amber-800';
  return (
    <span data-testid="output-verdict" className={`rounded px-1.5 py-0.5 text-xs ${look}`}>
      {verdict == null ? VERDICT_NOT_RECORDED : VERDICT_LABELS[verdict]}
    </span>
  );
}

export function ManifestVerifyDialog({ name, verdict, onClose }: ManifestVerifyDialogProps) {
  const banner = manifestBanner(verdict);
  const valid = verdict.verdict === 'valid' && verdict.manifest !== null;
  return (
    <Modal
      labelledBy="manifest-verify-title"
      onClose={onClose}
      closeOnOverlayClick
      panelClassName="max-h-[90vh] w-full max-w-2xl overflow-auto rounded-lg bg-white p-5 shadow-xl outline-none"
    >
      <CheckBanner look={banner.look} title={banner.title} line={banner.line} titleId="manifest-verify-title" testId="manifest-verdict" />
      <p className="mt-2 truncate text-sm text-neutral-600" title={name}>
        {shortValue(name)}
      </p>
      {valid && verdict.manifest !== null && (
        <>
          <p data-testid="manifest-totals" className="mt-3 text-sm font-medium">
            {manifestTotalsLine(verdict.manifest)}
          </p>
          <p className="mt-1 text-xs text-neutral-600">
            The manifest records each output by its hash; it does not vouch for an output&apos;s content. Verify each output on its own.
          </p>
          <ul aria-label="Files in the manifest" className="mt-3 flex flex-col gap-2">
            {manifestRows(verdict).map(({ row, needsYou, outputLine }) => (
              <li key={row.index} className="rounded border border-neutral-200 p-2 text-sm">
                <div className="flex items-center gap-2">
                  <span className="truncate font-medium" title={row.source.name}>
                    {shortValue(row.source.name)}
                  </span>
                  <DispositionBadge disposition={row.disposition} needsYou={needsYou} />
                  {row.output !== null && <OutputVerdictChip verdict={row.output.verdict} />}
                  <span className="text-neutral-600">{reasonText(row.reason)}</span>
                </div>
                {outputLine !== null && (
                  <p
                    data-testid="manifest-output-check"
                    data-amber={outputLine.amber}
                    className={`mt-1 text-xs ${outputLine.amber ? 'text-amber-700' : 'text-neutral-600'}`}
                  >
                    {outputLine.text}
                  </p>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="mt-4 flex justify-end">
        <button type="button" className="rounded border border-neutral-300 px-4 py-1.5" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

/** The manifest flow of Verify and of a folder run's "Verify record"; one dialog at a time. */
export function useManifestVerify(setBusy: (on: boolean) => void, verify: typeof verifyBatchManifest = verifyBatchManifest) {
  const [shown, setShown] = useState<{ name: string; verdict: ManifestVerification } | null>(null);
  const verifyManifestPath = useCallback(
    async (path: string) => {
      setBusy(true);
      let verdict: ManifestVerification;
      try {
        verdict = await verify(path);
      } catch {
        // Never an alert: the dialog says the manifest could not be checked.
        verdict = UNREADABLE_VERIFICATION;
      } finally {
        setBusy(false);
      }
      setShown({ name: baseName(path), verdict });
    },
    [setBusy, verify],
  );
  const dialog = shown === null ? null : <ManifestVerifyDialog name={shown.name} verdict={shown.verdict} onClose={() => setShown(null)} />;
  return { verifyManifestPath, dialog };
}
