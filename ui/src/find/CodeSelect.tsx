import type { ExemptionCode } from './reasonCodes';

export interface CodeSelectProps {
  /** The accessible name. */
  label: string;
  codes: readonly ExemptionCode[];
  value: string | null;
  onChange: (code: string | null) => void;
  disabled?: boolean;
  className?: string;
  id?: string;
}

export function CodeSelect({ label, codes, value, onChange, disabled, className, id }: CodeSelectProps) {
  return (
    <select
      id={id}
      aria-label={label}
      className={className ?? 'max-w-48 rounded border border-neutral-300 bg-white px-1 py-0.5 text-sm'}
      value={value ?? ''}
      disabled={disabled}
      onChange={(event) => onChange(event.target.value === '' ? null : event.target.value)}
    >
      <option value="">No code</option>
      {codes.map((code) => (
        <option key={code.id} value={code.id}>
          {code.label}
        </option>
      ))}
    </select>
  );
}
