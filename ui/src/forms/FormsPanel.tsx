// The form fields of the open document, to fill and optionally flatten.
import { signedText, XFA_DYNAMIC_TEXT, XFA_TEXT, type FormField, type FormInfo } from './forms';

export interface FormsPanelProps {
  form: FormInfo | null;
  values: Readonly<Record<string, string>>;
  flatten: boolean;
  busy: boolean;
  /** Apply is running: a long answer takes a moment to draw. */
  applying?: boolean;
  onChange: (name: string, value: string) => void;
  onToggleFlatten: () => void;
  onApply: () => void;
}

export function scriptedNote(fields: readonly FormField[]): string | null {
  const n = fields.filter((f) => f.scripted === true).length;
  if (n === 0) return null;
  const k = fields.filter((f) => f.calculated === true).length;
  const head = `${n} ${n === 1 ? 'field' : 'fields'} carry JavaScript formatting or validation that Veskar does not run`;
  return k > 0
    ? `${head}, including ${k} whose value is calculated \u2014 check ${k === 1 ? 'it' : 'those'} in a PDF viewer.`
    : `${head} \u2014 your value is stored exactly as typed and may be re-formatted when a viewer opens the file.`;
}

export const SIGNATURE_FLATTEN_NOTE = 'Flatten is refused while this document has a signature field: flattening deletes every field, the signature among them.';

function FieldInput({ field, value, disabled, onChange }: { field: FormField; value: string; disabled: boolean; onChange: (v: string) => void }) {
  const input = 'w-full rounded border border-neutral-300 px-1 py-0.5 text-sm';
  switch (field.type) {
    case 'signature':
      return <p className="text-sm">{field.signed ? 'Digital signature \u2014 signed' : 'Digital signature \u2014 not yet signed'}</p>;
    case 'checkbox':
      return (
        <input
          type="checkbox"
          aria-label={field.name}
          checked={value === 'true'}
          disabled={disabled}
          onChange={(e) => onChange(e.currentTarget.checked ? 'true' : 'false')}
        />
      );
    case 'dropdown':
    case 'radio':
    case 'optionlist':
      return (
        <select aria-label={field.name} className={input} value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)}>
          <option value="">{'\u2014'}</option>
          {(field.options ?? []).map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    default: {
      // The field's own limit holds while typing; a value already longer
      // (restored, or pasted before) stays as it is, with what to do.
      const limit = field.maxLength === undefined ? {} : { maxLength: field.maxLength };
      // A multi-line field takes line breaks as typed; a one-line input would drop them.
      const box =
        field.multiline === true ? (
          <textarea
            aria-label={field.name}
            className={input}
            rows={4}
            value={value}
            disabled={disabled}
            onChange={(e) => onChange(e.currentTarget.value)}
            {...limit}
          />
        ) : (
          <input
            type="text"
            aria-label={field.name}
            className={input}
            value={value}
            disabled={disabled}
            onChange={(e) => onChange(e.currentTarget.value)}
            {...limit}
          />
        );
      const hint = limitHint(field.maxLength, value);
      if (hint === null) return box;
      return (
        <>
          {box}
          <p className={`text-xs ${hint.over ? 'text-red-700' : 'text-neutral-600'}`}>{hint.text}</p>
        </>
      );
    }
  }
}

/** What the panel says of a field's /MaxLen: the limit, and when the value is longer, that it cannot be applied so. */
export function limitHint(maxLength: number | undefined, value: string): { text: string; over: boolean } | null {
  if (maxLength === undefined) return null;
  if (value.length > maxLength)
    return { text: `${value.length} characters: this field holds at most ${maxLength}. Shorten it, or it is not applied.`, over: true };
  return { text: `At most ${maxLength} characters.`, over: false };
}

export const FILLING_NOTE = 'Filling in the form and drawing its fields\u2026';

export function FormsPanel({ form, values, flatten, busy, applying = false, onChange, onToggleFlatten, onApply }: FormsPanelProps) {
  const fields = form?.fields ?? [];
  const xfa = form?.xfa ?? null;
  const note = scriptedNote(fields);
  const hasSignatureField = fields.some((f) => f.type === 'signature');
  return (
    <aside aria-label="Form fields" className="flex w-80 flex-col overflow-auto border-l border-neutral-300 bg-white p-3 text-sm">
      <h2 className="font-semibold">Form fields{fields.length > 0 ? ` (${fields.length})` : ''}</h2>
      {xfa !== null ? (
        <p role="alert" className="mt-2 text-amber-900">
          {xfa.dynamic ? XFA_DYNAMIC_TEXT : XFA_TEXT}
        </p>
      ) : (
        form?.signed === true && (
          <p role="alert" className="mt-2 text-amber-900">
            {signedText(fields.filter((f) => f.signed === true).map((f) => f.name))}
          </p>
        )
      )}
      {form !== null && fields.length === 0 && <p className="mt-2 text-neutral-600">No AcroForm fields in this document.</p>}
      {note !== null && <p className="mt-2 text-neutral-600">{note}</p>}
      <ul className="mt-2 flex flex-col gap-2">
        {fields.map((field) => (
          <li key={field.name}>
            <div className="text-xs text-neutral-600">
              {field.name}
              {field.calculated ? ' \u00b7 calculated' : field.scripted ? ' \u00b7 scripted' : ''}
            </div>
            <FieldInput field={field} value={values[field.name] ?? field.value} disabled={xfa !== null || busy} onChange={(v) => onChange(field.name, v)} />
          </li>
        ))}
      </ul>
      {xfa === null && fields.length > 0 && (
        <div className="mt-3 flex flex-col gap-2 border-t border-neutral-200 pt-2">
          {hasSignatureField && <p className="text-xs text-neutral-600">{SIGNATURE_FLATTEN_NOTE}</p>}
          <div className="flex items-center gap-3">
            <label className="inline-flex items-center gap-1">
              <input type="checkbox" checked={flatten} onChange={onToggleFlatten} />
              Flatten
            </label>
            <button type="button" className="ml-auto rounded bg-neutral-900 px-3 py-1 text-white disabled:opacity-50" disabled={busy} onClick={onApply}>
              {applying ? 'Applying\u2026' : 'Apply'}
            </button>
          </div>
          {applying && (
            <p role="status" className="text-xs text-neutral-600">
              {FILLING_NOTE}
            </p>
          )}
        </div>
      )}
    </aside>
  );
}
