// The Redact bar's parts that belong to marking: the default code for new
// boxes and the code manager's button, and the region actions, whose "Codes…"
// opens the list of marked regions beside the page.
import type { Ref } from 'react';
import type { CodeSelectProps } from './CodeSelect';
import { CodeSelect } from './CodeSelect';
import { REGIONS_PANEL_ID } from './RegionsPanel';

const button = 'rounded border border-neutral-300 px-2 py-0.5 hover:bg-neutral-100 disabled:opacity-50';

export function DefaultCodeControl({ codes, value, onChange, onManage }: Pick<CodeSelectProps, 'codes' | 'value' | 'onChange'> & { onManage: () => void }) {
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
  /** Apply & verify itself is running (the button names its work while it is disabled). */
  applying?: boolean;
  onToggleCodes: () => void;
  onClear: () => void;
  onApply: () => void;
  /** The "Codes…" button, for the list of marked regions to give the focus back to. */
  toggleRef?: Ref<HTMLButtonElement>;
}

export function RegionActions({ count, codesOpen, busy, applying = false, onToggleCodes, onClear, onApply, toggleRef }: RegionActionsProps) {
  const none = count === 0;
  return (
    <>
      <button
        ref={toggleRef}
        type="button"
        className={button}
        disabled={none}
        aria-expanded={codesOpen && !none}
        aria-controls={codesOpen && !none ? REGIONS_PANEL_ID : undefined}
        onClick={onToggleCodes}
      >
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
        {applying ? 'Applying…' : 'Apply & verify'}
      </button>
    </>
  );
}
