// The bar of the active tool. The actions behind its buttons belong to the
// features that build them; until then the bar holds the tool's options.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { maxStrokeWidth } from '../edit/colours';
import type { ToolId } from './commands';
import { ColourPicker, Segmented, StrokeWidthPicker } from './pickers';
import type { DisplayUnit, MarkupStyle, MeasureMode, ShapeKind, ToolOptions } from '../edit/toolOptions';

export interface ToolBarProps {
  tool: ToolId;
  options: ToolOptions;
  onOptions: (change: Partial<ToolOptions>) => void;
  anchorProof: boolean;
  onAnchorProof: (on: boolean) => void;
  preserveMetadata: boolean;
  onPreserveMetadata: (on: boolean) => void;
  regionCount: number;
  measurementCount: number;
  /**
   * The Redact bar's marking parts: beside the look, after the options, the flows that find
   * what to redact (under "Detect" in a narrow window) and the actions at the right.
   */
  redactParts?: {
    name?: ReactNode;
    options?: ReactNode;
    flows?: ReactNode;
    /** What a flow under "Detect" is doing now, shown beside the closed button in a narrow window. */
    flowsStatus?: string | null;
    actions?: ReactNode;
  };
  /** The Measure bar's scale controls and the Clear button beside the count. */
  measureParts?: { scale: ReactNode; clear: ReactNode };
}

function Bar({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center gap-x-2 gap-y-1 border-b border-neutral-300 bg-neutral-50 px-3 py-1.5 text-sm">{children}</div>;
}

/**
 * A button that opens a panel of the bar's controls over the page, so the page does not
 * move; the panel stays in the document while closed. Escape or a press outside closes it.
 */
function Disclosure({
  label,
  id,
  groupLabel,
  title,
  narrowOnly = false,
  closeOnAction = false,
  status = null,
  children,
}: {
  label: string;
  id: string;
  groupLabel: string;
  title?: string;
  /** Wide windows show the controls in the bar itself, and no button. */
  narrowOnly?: boolean;
  /** A press on one of its buttons closes the panel: the button started something. */
  closeOnAction?: boolean;
  /** What a control inside is doing: a started flow closes the panel, so its progress would be out of sight. */
  status?: string | null;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      if (box.current?.contains(document.activeElement)) toggle.current?.focus();
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);
  // Below the header's narrow width the controls move into the panel; above it they sit in the bar.
  const placed = narrowOnly
    ? `flex items-center gap-x-2 max-[1150px]:absolute max-[1150px]:right-0 max-[1150px]:top-full max-[1150px]:z-30 max-[1150px]:mt-1 max-[1150px]:w-max max-[1150px]:flex-col max-[1150px]:items-start max-[1150px]:gap-2 max-[1150px]:rounded max-[1150px]:border max-[1150px]:border-neutral-300 max-[1150px]:bg-white max-[1150px]:p-3 max-[1150px]:shadow-lg ${open ? '' : 'max-[1150px]:hidden'}`
    : `absolute left-0 top-full z-30 mt-1 w-max max-w-[80vw] flex-col items-start gap-2 rounded border border-neutral-300 bg-white p-3 shadow-lg ${open ? 'flex' : 'hidden'}`;
  return (
    <span ref={box} className={narrowOnly ? 'relative flex items-center' : 'relative'}>
      <button
        ref={toggle}
        type="button"
        className={`rounded border border-neutral-300 bg-white px-2 py-0.5 hover:bg-neutral-100 ${narrowOnly ? 'min-[1150px]:hidden' : ''}`}
        aria-expanded={open}
        aria-controls={id}
        title={title}
        onClick={() => setOpen((o) => !o)}
      >
        {label} {'\u25be'}
      </button>
      {status !== null && !open && <span className={`ml-1 text-neutral-600 ${narrowOnly ? 'min-[1150px]:hidden' : ''}`}>{status}</span>}
      <div
        id={id}
        role="group"
        aria-label={groupLabel}
        className={placed}
        onClick={closeOnAction ? (event) => (event.target as Element).closest('button') !== null && setOpen(false) : undefined}
      >
        {children}
      </div>
    </span>
  );
}

function Check({ label, checked, onChange, title }: { label: string; checked: boolean; onChange: (on: boolean) => void; title?: string }) {
  return (
    <label className="inline-flex items-center gap-1" title={title}>
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      {label}
    </label>
  );
}

const TIMESTAMP_TITLE =
  'Adds an RFC 3161 timestamp proving WHEN this sealed document existed. Contacts the timestamp server over the network \u2014 only a hash of the sealed output is sent, never your document. The proof is saved as a .anchor.json file next to the output. Uncheck to keep this redaction fully offline; the choice is remembered.';
const PASSWORD_TITLE =
  'Password-protect this export instead of tamper-sealing it. The output is encrypted but Veskar can no longer verify it was unaltered afterward.';
const METADATA_TITLE =
  "Keeps the PDF's Creator/Producer/CreationDate/ModDate and XMP metadata intact \u2014 useful for records-management or chain-of-custody requirements where the file's provenance must survive. Off (default) removes this metadata, which is what most redaction use cases want, since it can reveal the software and dates used to prepare the document.";
const BOOKMARKS_TITLE =
  'Removes all bookmarks, form tooltips and export names, tag titles and link descriptions from the redacted copy. A redaction fails while any of these remain, because they can repeat text you redacted. Off (default) keeps them, so a file that has them cannot pass until they are removed.';

const FLOWS_TITLE = 'Redact personal info, redact a name list, or read scanned pages (OCR)';

const MARKUP: ReadonlyArray<{ id: MarkupStyle; label: string }> = [
  { id: 'highlight', label: 'Highlight' },
  { id: 'underline', label: 'Underline' },
  { id: 'strikeout', label: 'Strikethrough' },
  { id: 'squiggly', label: 'Squiggly' },
];
const SHAPES: ReadonlyArray<{ id: ShapeKind; label: string }> = [
  { id: 'rect', label: 'Box' },
  { id: 'ellipse', label: 'Ellipse' },
  { id: 'line', label: 'Line' },
  { id: 'arrow', label: 'Arrow' },
];
const MEASURE_MODES: ReadonlyArray<{ id: MeasureMode; label: string }> = [
  { id: 'distance', label: 'Distance' },
  { id: 'perimeter', label: 'Perimeter' },
  { id: 'area', label: 'Area' },
  { id: 'calibrate', label: 'Calibrate' },
];
const UNITS: readonly DisplayUnit[] = ['pt', 'in', 'cm', 'mm', 'm', 'ft'];

function plural(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

export function ToolBar(props: ToolBarProps) {
  const { tool, options, onOptions } = props;
  const colour = (
    <>
      <ColourPicker value={options.colour} onChange={(c) => onOptions({ colour: c, strokeWidth: Math.min(options.strokeWidth, maxStrokeWidth(c)) })} />
      <StrokeWidthPicker colour={options.colour} value={options.strokeWidth} onChange={(w) => onOptions({ strokeWidth: w })} />
    </>
  );
  switch (tool) {
    case 'redact':
      return (
        <>
          <Bar>
            <span className="font-semibold">Redact</span>
            <Segmented
              label="Redaction look"
              options={[
                { id: 'black', label: 'Black bars', title: 'How redactions look: black bars (traditional) or blank space. Either way the data is removed.' },
                { id: 'blank', label: 'Blank', title: 'How redactions look: black bars (traditional) or blank space. Either way the data is removed.' },
              ]}
              value={options.look}
              onChange={(look) => onOptions({ look })}
            />
            <Disclosure label="Options" id="redact-options" groupLabel="Redaction options">
              {props.redactParts?.name}
              <Check label="Timestamp proof" checked={props.anchorProof} onChange={props.onAnchorProof} title={TIMESTAMP_TITLE} />
              {props.anchorProof && (
                <span className="inline-flex items-center gap-1">
                  sends a hash (never the document) to
                  <input
                    aria-label="Timestamp server URL"
                    title={TIMESTAMP_TITLE}
                    value={options.timestampServer}
                    onChange={(event) => onOptions({ timestampServer: event.currentTarget.value })}
                    className="w-48 rounded border border-neutral-300 px-1"
                  />
                </span>
              )}
              <Check
                label="Password-protect (not sealed)"
                checked={options.passwordProtect}
                onChange={(on) => onOptions({ passwordProtect: on })}
                title={PASSWORD_TITLE}
              />
              {options.passwordProtect && (
                <input
                  type="password"
                  placeholder="Password"
                  aria-label="Export password"
                  value={options.exportPassword}
                  onChange={(event) => onOptions({ exportPassword: event.currentTarget.value })}
                  className="w-32 rounded border border-neutral-300 px-1"
                />
              )}
              <Check label="Preserve document metadata" checked={props.preserveMetadata} onChange={props.onPreserveMetadata} title={METADATA_TITLE} />
              <Check
                label="Remove bookmarks and tooltips"
                checked={options.removeBookmarks}
                onChange={(on) => onOptions({ removeBookmarks: on })}
                title={BOOKMARKS_TITLE}
              />
              {props.redactParts?.options}
            </Disclosure>
            {props.redactParts?.flows !== undefined && (
              <Disclosure
                label="Detect"
                id="redact-flows"
                groupLabel="Find what to redact"
                title={FLOWS_TITLE}
                narrowOnly
                closeOnAction
                status={props.redactParts.flowsStatus ?? null}
              >
                {props.redactParts.flows}
              </Disclosure>
            )}
            <span className="ml-auto">{plural(props.regionCount, 'region')}</span>
            {props.redactParts?.actions}
          </Bar>
          <p className="bg-amber-50 px-3 py-1 text-xs text-amber-900">
            Drag to mark regions to remove. Apply runs the qpdf pipeline, verifies the text is gone, and writes an audit log.
          </p>
        </>
      );
    case 'highlight':
      return (
        <Bar>
          <span className="font-semibold">Markup</span>
          <Segmented label="Markup style" options={MARKUP} value={options.markupStyle} onChange={(markupStyle) => onOptions({ markupStyle })} />
          <span className="text-neutral-600">Drag across text to mark it up.</span>
        </Bar>
      );
    case 'shape':
      return (
        <Bar>
          <span className="font-semibold">Shape</span>
          <Segmented label="Shape" options={SHAPES} value={options.shapeKind} onChange={(shapeKind) => onOptions({ shapeKind })} />
          {colour}
          <span className="text-neutral-600">Drag to draw. Shapes are outlines {'\u2014'} use Redact to remove content.</span>
        </Bar>
      );
    case 'ink':
      return (
        <Bar>
          <span className="font-semibold">Draw</span>
          {colour}
          <span className="text-neutral-600">Drag to draw freehand.</span>
        </Bar>
      );
    case 'signature':
      return (
        <Bar>
          <span className="font-semibold">Sign</span>
        </Bar>
      );
    case 'measure':
      return (
        <Bar>
          <span className="font-semibold">Measure</span>
          <Segmented label="Measuring mode" options={MEASURE_MODES} value={options.measureMode} onChange={(measureMode) => onOptions({ measureMode })} />
          <select
            aria-label="Measurement display unit"
            value={options.displayUnit}
            onChange={(event) => onOptions({ displayUnit: event.currentTarget.value as DisplayUnit })}
            className="rounded border border-neutral-300"
          >
            {UNITS.map((unit) => (
              <option key={unit} value={unit}>
                {unit}
              </option>
            ))}
          </select>
          {props.measureParts?.scale ?? <span>Scale: page size (1 pt = 1/72 in) {'\u2014'} Set scale or Calibrate for drawings</span>}
          <span>{plural(props.measurementCount, 'measurement')}</span>
          {props.measureParts?.clear}
          <span className="text-neutral-600">Approximate, on-screen only {'\u2014'} measurements are never saved into the PDF.</span>
        </Bar>
      );
    default:
      return null;
  }
}
