import { useId } from 'react';
import { outputFileName } from './outputName';
import { writeOutputNameTemplate } from './outputPath';

export interface OutputNameFieldProps {
  template: string;
  onChange: (template: string) => void;
  sourceName?: string;
}

export function OutputNameField({ template, onChange, sourceName = 'Document.pdf' }: OutputNameFieldProps) {
  const id = useId();
  const result = outputFileName(template, { sourceName, date: new Date() });
  return (
    <div
      className="flex flex-wrap items-center gap-2 text-sm"
      title="Default name for the redacted file. Tokens: {name} = this document's name, {date} = today (YYYY-MM-DD). The certificate is named to sort next to it. Renaming later never invalidates the certificate — verification is by hash."
    >
      <label htmlFor={id} className="font-medium">
        Output name
      </label>
      <input
        id={id}
        aria-label="Output filename template"
        className="min-w-0 flex-1 rounded border border-neutral-300 px-2 py-1 font-mono text-xs"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        value={template}
        onChange={(event) => {
          writeOutputNameTemplate(event.target.value);
          onChange(event.target.value);
        }}
      />
      <span aria-hidden="true">→</span>
      <span className="font-mono text-xs" data-testid="output-file-name">
        {result.filename}
      </span>
      {result.sanitized && (
        <span
          className="text-xs text-amber-700"
          title="Some characters aren't allowed in a filename and were removed, so the saved name is safe on every system."
        >
          (adjusted)
        </span>
      )}
    </div>
  );
}
