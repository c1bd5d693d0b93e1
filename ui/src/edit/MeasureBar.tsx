// The Measure bar's scale controls: the preset menu, the scale line, Reset
// scale and Clear. The scale belongs to the document; measurements keep their
// points, so a new scale relabels every one of them.
import { useState } from 'react';
import type { Calibration } from '../tabs/document';
import { customCalibration, METRES, presetCalibration, SCALE_PRESETS, type ScalePreset } from './measure';

export const SET_SCALE_TITLE = 'Set the drawing scale from a preset or a custom ratio (precise for CAD/vector PDFs at true sheet size)';
export const PAGE_SCALE_LINE = 'Scale: page size (1 pt = 1/72 in) \u2014 Set scale or Calibrate for drawings';

export function scaleLine(calibration: Calibration | null): string {
  if (calibration === null) return PAGE_SCALE_LINE;
  const perUnit = calibration.pointsPerMeter * METRES[calibration.unit];
  return `Scale: 1 ${calibration.unit} = ${perUnit.toFixed(1)} pt`;
}

const COLUMNS: ReadonlyArray<{ title: string; presets: readonly ScalePreset[] }> = [
  { title: 'Metric', presets: SCALE_PRESETS.filter((p) => p.label.startsWith('1:')) },
  { title: 'Architectural', presets: SCALE_PRESETS.filter((p) => p.label.endsWith('1\'-0"')) },
  { title: 'Engineering', presets: SCALE_PRESETS.filter((p) => /^1" = \d+'$/.test(p.label)) },
];

export function ScaleMenu({ onScale }: { onScale: (c: Calibration) => void }) {
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState('');
  const customScale = customCalibration(custom);
  const choose = (c: Calibration | null) => {
    if (c === null) return;
    setOpen(false);
    setCustom('');
    onScale(c);
  };
  return (
    <span className="relative">
      <button
        type="button"
        aria-expanded={open}
        title={SET_SCALE_TITLE}
        className="rounded border border-neutral-300 bg-white px-2"
        onClick={() => setOpen(!open)}
      >
        Set scale {'\u25be'}
      </button>
      {open && (
        <div
          role="menu"
          aria-label="Set scale"
          className="absolute left-0 top-full z-30 mt-1 flex gap-4 rounded border border-neutral-300 bg-white p-2 shadow-lg"
        >
          {COLUMNS.map((column) => (
            <div key={column.title} className="flex flex-col gap-0.5">
              <span className="font-semibold">{column.title}</span>
              {column.presets.map((preset) => (
                <button
                  key={preset.label}
                  type="button"
                  role="menuitem"
                  className="whitespace-nowrap rounded px-1 text-left hover:bg-neutral-100"
                  onClick={() => choose(presetCalibration(preset.ratio, preset.unit))}
                >
                  {preset.label}
                </button>
              ))}
            </div>
          ))}
          <div className="flex flex-col gap-0.5">
            <span className="font-semibold">Custom</span>
            <span className="inline-flex items-center gap-1 whitespace-nowrap">
              1 :
              <input
                aria-label="Custom scale"
                inputMode="decimal"
                value={custom}
                onChange={(event) => setCustom(event.currentTarget.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') choose(customScale);
                }}
                className="w-16 rounded border border-neutral-300 px-1"
              />
            </span>
            <button
              type="button"
              className="rounded bg-blue-600 px-2 text-white disabled:opacity-50"
              disabled={customScale === null}
              onClick={() => choose(customScale)}
            >
              Apply
            </button>
          </div>
        </div>
      )}
    </span>
  );
}

export interface MeasureBarProps {
  calibration: Calibration | null;
  measurementCount: number;
  onScale: (c: Calibration | null) => void;
  onClear: () => void;
}

/** The bar's scale part, and the Clear button beside the count. */
export function measureBarParts({ calibration, measurementCount, onScale, onClear }: MeasureBarProps) {
  return {
    scale: (
      <>
        <ScaleMenu onScale={onScale} />
        <span>{scaleLine(calibration)}</span>
        <button
          type="button"
          className="rounded border border-neutral-300 bg-white px-2 disabled:opacity-50"
          disabled={calibration === null}
          onClick={() => onScale(null)}
        >
          Reset scale
        </button>
      </>
    ),
    clear: (
      <button type="button" className="rounded border border-neutral-300 bg-white px-2 disabled:opacity-50" disabled={measurementCount === 0} onClick={onClear}>
        Clear
      </button>
    ),
  };
}
