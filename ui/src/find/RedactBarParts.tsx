// The Redact bar's parts that belong to marking: the default code for new
// boxes and the code manager's button, the region actions, and the list in
// which each pending region's code can still be changed.
import type { CodeSelectProps } from './CodeSelect';
import { CodeSelect } from './CodeSelect';
import type { ExemptionCode, PendingRegion } from './reasonCodes';

const button = 'rounded border border-neutral-300 px-2 py-0.5 hover:bg-neutral-100 disabled:opacity-50';

export function DefaultCodeControl({
  codes,
  value,
  onChange,
  onManage,
}: Pick<CodeSelectProps, 'codes' | 'value' | 'onChange'> & { onManage: () => void }) {
  return (
    <span className="inline-flex items-center gap-1">
      <label htmlFor="default-region-code">Default code:</label>
      <CodeSelect id="default-region-code" label="Default exemption code for new redactions" codes={codes} value={value} onChange={onChange} />
      <button type="button" className={button} onClick={onManage}>
        Manage codes…
      </button>
    </span>
  );
}

export interface RegionActionsProps {
  count: number;
  codesOpen: boolean;
  busy: boolean;
  onToggleCodes: () => void;
  onClear: () => void;
  onApply: () => void;
}

export function RegionActions({ count, codesOpen, busy, onToggleCodes, onClear, onApply }: RegionActionsProps) {
  const none = count === 0;
  return (
    <>
      <button type="button" className={button} disabled={none} aria-expanded={codesOpen && !none} onClick={onToggleCodes}>
        {codesOpen && !none ? 'Hide codes' : 'Codes…'}
      </button>
      <button type="button" className={button} disabled={none} onClick={onClear}>
        Clear
      </button>
      <button
        type="button"
        className="rounded bg-red-600 px-3 py-0.5 font-semibold text-white hover:bg-red-700 disabled:opacity-50"
        disabled={none || busy}
        onClick={onApply}
      >
        Apply &amp; verify
      </button>
    </>
  );
}

function sourceBadge(region: PendingRegion): { text: string; title?: string } {
  if (region.source !== 'ocr') return { text: 'Manual' };
  if (!region.corrected) return { text: 'OCR' };
  return { text: 'OCR · corrected', title: `You corrected this text. OCR read "${region.machineText ?? ''}".` };
}

export function RegionCodesList({
  regions,
  codes,
  onCode,
}: {
  regions: readonly PendingRegion[];
  codes: readonly ExemptionCode[];
  onCode: (index: number, code: string | null) => void;
}) {
  const onPage = new Map<number, number>();
  return (
    <div className="border-b border-neutral-300 bg-white px-3 py-2 text-sm">
      <p className="mb-1 text-xs text-neutral-600">
        Codes are editable until you click Apply &amp; verify — after that the assigned code is sealed into the audit report and can't be
        changed without redoing the redaction.
      </p>
      <ul className="flex flex-col gap-1">
        {regions.map((region, index) => {
          const position = (onPage.get(region.page) ?? 0) + 1;
          onPage.set(region.page, position);
          const badge = sourceBadge(region);
          return (
            <li key={index} className="flex items-center gap-2">
              <span>Page {region.page + 1}</span>
              <span className="rounded bg-neutral-200 px-1 text-xs" title={badge.title}>
                {badge.text}
              </span>
              <CodeSelect
                label={`Exemption code for the region on page ${region.page + 1}, ${position}`}
                codes={codes}
                value={region.userCode ?? null}
                onChange={(code) => onCode(index, code)}
              />
            </li>
          );
        })}
      </ul>
    </div>
  );
}
