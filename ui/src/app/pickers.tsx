// Small choosers shared by the tool bars.
import { ANNOT_COLOURS, colourOfHex, hexOf, maxStrokeWidth, sameColour, STROKE_WIDTHS, type Colour } from '../edit/colours';

export interface SegmentedProps<T extends string> {
  options: ReadonlyArray<{ id: T; label: string; title?: string }>;
  value: T;
  onChange: (value: T) => void;
  label: string;
  disabled?: boolean;
}

export function Segmented<T extends string>({ options, value, onChange, label, disabled }: SegmentedProps<T>) {
  return (
    <div role="group" aria-label={label} className="inline-flex overflow-hidden rounded border border-neutral-300">
      {options.map((option) => (
        <button
          key={option.id}
          type="button"
          aria-pressed={option.id === value}
          title={option.title}
          disabled={disabled}
          onClick={() => onChange(option.id)}
          className={`px-2 py-0.5 text-sm ${option.id === value ? 'bg-neutral-800 text-white' : 'bg-white hover:bg-neutral-100'}`}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function ColourPicker({ value, onChange }: { value: Colour; onChange: (c: Colour) => void }) {
  return (
    <div role="group" aria-label="Colour" className="inline-flex items-center gap-1">
      {ANNOT_COLOURS.map((c) => (
        <button
          key={c.id}
          type="button"
          aria-label={`${c.label} color`}
          aria-pressed={sameColour(c, value)}
          title={c.label}
          onClick={() => onChange({ r: c.r, g: c.g, b: c.b })}
          className={`h-5 w-5 rounded-full border ${sameColour(c, value) ? 'ring-2 ring-blue-500' : 'border-neutral-400'}`}
          style={{ backgroundColor: hexOf(c) }}
        />
      ))}
      <input
        type="color"
        aria-label="Custom color"
        value={hexOf(value)}
        onChange={(event) => {
          const picked = colourOfHex(event.currentTarget.value);
          if (picked !== null) onChange(picked);
        }}
        className="h-5 w-6"
      />
    </div>
  );
}

export function strokeWidthTitle(width: number): string {
  return `${width} pt isn\u2019t available in a near-black colour \u2014 a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.`;
}

export function StrokeWidthPicker({ colour, value, onChange }: { colour: Colour; value: number; onChange: (w: number) => void }) {
  const max = maxStrokeWidth(colour);
  return (
    <div role="group" aria-label="Stroke width" className="inline-flex overflow-hidden rounded border border-neutral-300">
      {STROKE_WIDTHS.map((w) => (
        <button
          key={w}
          type="button"
          aria-label={`Stroke ${w} pt`}
          aria-pressed={w === value}
          disabled={w > max}
          title={w > max ? strokeWidthTitle(w) : `${w} pt`}
          onClick={() => onChange(w)}
          className={`px-2 py-0.5 text-sm disabled:text-neutral-300 ${w === value ? 'bg-neutral-800 text-white' : 'bg-white'}`}
        >
          {w}
        </button>
      ))}
    </div>
  );
}
