// Measurements over one drawn page and the Measure tool's gestures: distances
// dragged, perimeters and areas clicked vertex by vertex, and the segment a
// calibration is taken from. Measurements stay on screen (and in the review
// session); nothing here ever reaches a PDF.
import { useEffect, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { DisplayUnit, ToolOptions } from './toolOptions';
import { centroid, constrain45, finishedPolygon, MIN_DRAG_PX, type PageSpace, type Px } from './pageTools';
import type { Calibration, Measurement } from '../tabs/document';
import { calibrate, formatArea, formatLength, pathLength, pointsPerMetre, polygonArea, type Point } from './measure';

export interface MeasureLayerProps {
  space: PageSpace;
  size: { width: number; height: number };
  zoom: number;
  tool: string;
  options: Pick<ToolOptions, 'measureMode' | 'displayUnit'>;
  measurements: readonly Measurement[];
  calibration: Calibration | null;
  onAdd(m: Omit<Measurement, 'id' | 'page'>): void;
  onRemove(id: string): void;
  onCalibrate(c: Calibration): void;
}

const BLUE = '#2563eb';
const LABEL = '#1e3a8a';
const CALIBRATION_UNITS = ['in', 'cm', 'mm', 'm', 'ft'] as const;
type CalibrationUnit = (typeof CALIBRATION_UNITS)[number];

/** The label of a measurement and where it sits, in screen pixels. */
export function measurementLabel(
  m: Pick<Measurement, 'mode' | 'points'>,
  toPx: (p: Point) => Px,
  unit: DisplayUnit,
  perMetre: number,
): { text: string; at: Px } {
  const px = m.points.map(toPx);
  if (m.mode === 'area') return { text: formatArea(polygonArea(m.points), unit, perMetre), at: centroid(px) };
  const text = formatLength(pathLength(m.points), unit, perMetre);
  if (m.mode === 'perimeter') return { text, at: { x: px.at(-1)!.x + 8, y: px.at(-1)!.y } };
  return { text, at: { x: (px[0]!.x + px[1]!.x) / 2, y: (px[0]!.y + px[1]!.y) / 2 - 12 } };
}

const polyline = (points: readonly Px[]) => points.map((p) => `${p.x},${p.y}`).join(' ');
const focusInField = () => {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
};

function CalibratePopover({
  at,
  unit,
  onSet,
  onCancel,
}: {
  at: Px;
  unit: DisplayUnit;
  onSet: (value: number, unit: CalibrationUnit) => boolean;
  onCancel: () => void;
}) {
  const [value, setValue] = useState('');
  const [chosen, setChosen] = useState<CalibrationUnit>(unit === 'pt' ? 'm' : unit);
  const n = value.trim() === '' ? Number.NaN : Number(value);
  const valid = Number.isFinite(n) && n > 0;
  const set = () => {
    if (valid) onSet(n, chosen);
  };
  const onKeyDown = (event: ReactKeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      set();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
    }
  };
  return (
    <div
      role="dialog"
      aria-label="Calibrate"
      className="absolute z-20 flex items-center gap-1 rounded border border-neutral-400 bg-white p-1.5 text-xs shadow-lg"
      style={{ left: at.x, top: at.y, pointerEvents: 'auto' }}
      onPointerDown={(event) => event.stopPropagation()}
      onKeyDown={onKeyDown}
    >
      <span>This segment is:</span>
      <input
        autoFocus
        aria-label="Segment length"
        inputMode="decimal"
        value={value}
        onChange={(event) => setValue(event.currentTarget.value)}
        className="w-16 rounded border border-neutral-300 px-1"
      />
      <select
        aria-label="Segment unit"
        value={chosen}
        onChange={(event) => setChosen(event.currentTarget.value as CalibrationUnit)}
        className="rounded border border-neutral-300"
      >
        {CALIBRATION_UNITS.map((u) => (
          <option key={u} value={u}>
            {u}
          </option>
        ))}
      </select>
      <button type="button" className="rounded bg-blue-600 px-2 text-white disabled:opacity-50" disabled={!valid} onClick={set}>
        Set
      </button>
      <button type="button" className="rounded border border-neutral-300 px-2" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

export function MeasureLayer(props: MeasureLayerProps) {
  const { space, size, tool, options, measurements } = props;
  const mode = options.measureMode;
  const [drag, setDrag] = useState<{ from: Px; to: Px } | null>(null);
  const [polygon, setPolygon] = useState<Px[]>([]);
  const [hover, setHover] = useState<Px | null>(null);
  const [segment, setSegment] = useState<{ points: number; at: Px } | null>(null);
  const measuring = tool === 'measure';
  const perMetre = pointsPerMetre(props.calibration);

  useEffect(() => {
    setDrag(null);
    setPolygon([]);
    setSegment(null);
  }, [tool, mode, props.zoom]);

  const finish = (vertices: readonly Px[]) => {
    setPolygon([]);
    if (mode !== 'perimeter' && mode !== 'area') return;
    const kept = finishedPolygon(mode, vertices);
    if (kept !== null) props.onAdd({ mode, points: kept.map(space.toPdf) });
  };

  // A polygon under way takes Enter, Backspace and Escape, unless a text field has the keyboard.
  const drawing = polygon.length > 0;
  useEffect(() => {
    if (!drawing) return;
    const onKey = (event: KeyboardEvent) => {
      if (focusInField()) return;
      if (event.key === 'Enter') finish(polygon);
      else if (event.key === 'Backspace') setPolygon((p) => p.slice(0, -1));
      else if (event.key === 'Escape') setPolygon([]);
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const pointOf = (event: ReactPointerEvent<HTMLDivElement>): Px => {
    const origin = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - origin.left, y: event.clientY - origin.top };
  };
  const constrained = (from: Px | undefined, to: Px, shift: boolean) => (shift && from !== undefined ? constrain45(from, to) : to);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!measuring || event.button !== 0 || segment !== null) return;
    event.preventDefault();
    const at = pointOf(event);
    if (mode === 'distance' || mode === 'calibrate') {
      event.currentTarget.setPointerCapture?.(event.pointerId);
      setDrag({ from: at, to: at });
    } else setPolygon((p) => [...p, constrained(p.at(-1), at, event.shiftKey)]);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!measuring) return;
    const at = pointOf(event);
    if (drag !== null) setDrag({ ...drag, to: constrained(drag.from, at, event.shiftKey) });
    else if (drawing) setHover(constrained(polygon.at(-1), at, event.shiftKey));
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (drag === null) return;
    setDrag(null);
    const to = constrained(drag.from, pointOf(event), event.shiftKey);
    if (Math.hypot(to.x - drag.from.x, to.y - drag.from.y) < MIN_DRAG_PX) return;
    const points: Point[] = [space.toPdf(drag.from), space.toPdf(to)];
    if (mode === 'distance') return props.onAdd({ mode: 'distance', points });
    setSegment({ points: pathLength(points), at: { x: Math.min(to.x, size.width - 260), y: to.y + 8 } });
  };

  const shapes = measurements.map((m) => {
    const px = m.points.map(space.toPx);
    return m.mode === 'area' ? (
      <polygon key={m.id} points={polyline(px)} fill={BLUE} fillOpacity={0.12} stroke={BLUE} strokeWidth={1.5} />
    ) : (
      <polyline key={m.id} points={polyline(px)} fill="none" stroke={BLUE} strokeWidth={1.5} />
    );
  });
  const vertices = measurements.flatMap((m) =>
    m.points.map((p, i) => {
      const at = space.toPx(p);
      return <circle key={`${m.id}-${i}`} cx={at.x} cy={at.y} r={2.5} fill={BLUE} />;
    }),
  );
  const live = drag !== null ? [drag.from, drag.to] : drawing && hover !== null ? [...polygon, hover] : polygon;

  return (
    <div
      data-testid="measure-layer"
      className="absolute left-0 top-0"
      style={{ ...size, pointerEvents: measuring ? 'auto' : 'none', cursor: measuring ? 'crosshair' : undefined }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onDoubleClick={() => drawing && finish(polygon)}
    >
      <svg className="pointer-events-none absolute left-0 top-0" width={size.width} height={size.height} aria-hidden="true">
        {shapes}
        {vertices}
        {live.length > 1 && <polyline points={polyline(live)} fill="none" stroke={BLUE} strokeWidth={1.5} strokeDasharray="4 3" />}
        {mode === 'area' && live.length > 2 && (
          <polyline points={polyline([live.at(-1)!, live[0]!])} fill="none" stroke={BLUE} strokeWidth={1} strokeDasharray="4 3" />
        )}
      </svg>
      {measurements.map((m) => {
        const { text, at } = measurementLabel(m, space.toPx, options.displayUnit, perMetre);
        return (
          <span
            key={`label-${m.id}`}
            data-testid="measurement-label"
            className="pointer-events-none absolute -translate-x-1/2 -translate-y-1/2 whitespace-nowrap text-xs font-semibold"
            style={{ left: at.x, top: at.y, color: LABEL, textShadow: '0 0 2px #fff, 0 0 2px #fff, 0 0 3px #fff' }}
          >
            {text}
          </span>
        );
      })}
      {(measuring || tool === 'cursor') &&
        measurements.map((m) => {
          const at = space.toPx(m.points[0]!);
          return (
            <button
              key={`del-${m.id}`}
              type="button"
              aria-label="Delete measurement"
              title="Delete measurement"
              className="absolute flex items-center justify-center rounded-full bg-red-500 leading-none text-white"
              style={{ left: at.x - 7, top: at.y - 7, width: 14, height: 14, fontSize: 11, pointerEvents: 'auto' }}
              onPointerDown={(event) => event.stopPropagation()}
              onClick={() => props.onRemove(m.id)}
            >
              ×
            </button>
          );
        })}
      {segment !== null && (
        <CalibratePopover
          at={segment.at}
          unit={options.displayUnit}
          onCancel={() => setSegment(null)}
          onSet={(value, unit) => {
            const c = calibrate(segment.points, value, unit);
            if (c === null) return false;
            setSegment(null);
            props.onCalibrate(c);
            return true;
          }}
        />
      )}
    </div>
  );
}
