// The panel of visible signatures: the saved ones to arm, and the forms that
// make new ones by typing, drawing or picking an image.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { pickSignatureImage, type PickedImage } from '../bridge/core';
import type { Point } from './annotations';
import { editFonts } from './fonts';
import {
  createDrawnSignature,
  createImageSignature,
  createTypedSignature,
  INK_PAD,
  newSignatureFields,
  PAD_HEIGHT,
  PAD_WIDTH,
  PLACEMENT_MAX,
  PLACEMENT_MIN,
  PLACEMENT_STEP,
  SIGNATURE_FONT_FAMILY,
  signatureFontMetrics,
  signaturePreviewSvg,
  typedTextSupported,
  withSignature,
  type InkColour,
  type SignatureFontMetrics,
  type VisibleSignature,
} from './signatures';

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

let metricsOnce: Promise<SignatureFontMetrics> | null = null;
function bundledMetrics(): Promise<SignatureFontMetrics> {
  metricsOnce ??= editFonts
    .signature()
    .then(signatureFontMetrics)
    .catch((error: unknown) => {
      metricsOnce = null;
      throw error;
    });
  return metricsOnce;
}

export function InkColourPicker({ value, onChange }: { value: InkColour; onChange(c: InkColour): void }) {
  return (
    <div className="flex gap-1" role="group" aria-label="Ink colour">
      {(['black', 'blue'] as const).map((c) => (
        <button
          key={c}
          type="button"
          aria-label={`${c} ink`}
          aria-pressed={value === c}
          onClick={() => onChange(c)}
          className={`h-5 w-5 rounded-full border ${value === c ? 'ring-2 ring-sky-500' : ''}`}
          style={{ background: INK_PAD[c] }}
        />
      ))}
    </div>
  );
}

export interface CreateFormProps {
  onCreate(signature: VisibleSignature): void;
  onError(message: string): void;
}

export function TypedSignatureForm({
  onCreate,
  onError,
  loadMetrics = bundledMetrics,
}: CreateFormProps & { loadMetrics?: () => Promise<SignatureFontMetrics> }) {
  const [text, setText] = useState('');
  const [ink, setInk] = useState<InkColour>('black');
  const blank = text.trim() === '';
  const unsupported = !blank && !typedTextSupported(text);
  const create = async () => {
    try {
      onCreate(createTypedSignature(newSignatureFields(), text, ink, await loadMetrics()));
      setText('');
    } catch (error) {
      onError(reason(error));
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <input
        type="text"
        aria-label="Typed signature"
        placeholder="Type your name…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        style={{ fontFamily: SIGNATURE_FONT_FAMILY, fontSize: '1.4rem' }}
        className="rounded border px-2 py-1"
      />
      {unsupported && <p className="text-xs text-amber-700">Some characters aren’t supported yet (Latin names only).</p>}
      <div className="flex items-center gap-2">
        <InkColourPicker value={ink} onChange={setInk} />
        <button type="button" disabled={blank || unsupported} onClick={() => void create()} className="rounded border px-2 py-0.5">
          Create
        </button>
      </div>
    </div>
  );
}

export function DrawnSignaturePad({ onCreate, onError }: CreateFormProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const strokes = useRef<Point[][]>([]);
  const drawing = useRef(false);
  const [drawn, setDrawn] = useState(false);
  const [ink, setInk] = useState<InkColour>('black');

  const pointOf = (e: ReactPointerEvent<HTMLCanvasElement>): Point => {
    const box = e.currentTarget.getBoundingClientRect();
    const sx = box.width > 0 ? PAD_WIDTH / box.width : 1;
    const sy = box.height > 0 ? PAD_HEIGHT / box.height : 1;
    return [(e.clientX - box.left) * sx, (e.clientY - box.top) * sy];
  };
  const paint = () => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx) return;
    ctx.clearRect(0, 0, PAD_WIDTH, PAD_HEIGHT);
    ctx.strokeStyle = INK_PAD[ink];
    ctx.lineWidth = 2;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const s of strokes.current) {
      ctx.beginPath();
      s.forEach((p, i) => (i === 0 ? ctx.moveTo(p[0], p[1]) : ctx.lineTo(p[0], p[1])));
      ctx.stroke();
    }
  };
  const clear = () => {
    strokes.current = [];
    setDrawn(false);
    paint();
  };
  const create = () => {
    try {
      onCreate(createDrawnSignature(newSignatureFields(), strokes.current, ink));
      clear();
    } catch (error) {
      onError(reason(error));
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <canvas
        ref={canvas}
        width={PAD_WIDTH}
        height={PAD_HEIGHT}
        aria-label="Signature drawing pad"
        className="touch-none rounded border bg-white"
        onPointerDown={(e) => {
          drawing.current = true;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          strokes.current = [...strokes.current, [pointOf(e)]];
          setDrawn(true);
        }}
        onPointerMove={(e) => {
          if (!drawing.current) return;
          strokes.current.at(-1)!.push(pointOf(e));
          paint();
        }}
        onPointerUp={() => {
          drawing.current = false;
        }}
      />
      <div className="flex items-center gap-2">
        <InkColourPicker value={ink} onChange={setInk} />
        <button type="button" onClick={clear} className="rounded border px-2 py-0.5">
          Clear
        </button>
        <button type="button" disabled={!drawn} onClick={create} className="rounded border px-2 py-0.5">
          Create
        </button>
      </div>
    </div>
  );
}

export function ImageSignatureForm({ onCreate, onError, pick = pickSignatureImage }: CreateFormProps & { pick?: () => Promise<PickedImage | null> }) {
  const [loading, setLoading] = useState(false);
  const choose = async () => {
    setLoading(true);
    try {
      const picked = await pick();
      if (picked !== null) onCreate(createImageSignature(newSignatureFields(), picked.bytes, picked.mime));
    } catch (error) {
      onError(reason(error));
    } finally {
      setLoading(false);
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <button type="button" disabled={loading} onClick={() => void choose()} className="rounded border px-2 py-0.5">
        {loading ? 'Loading…' : 'Choose PNG/JPEG…'}
      </button>
      <p className="text-xs text-slate-600">
        A transparent PNG works best. Covering text with an opaque image does not remove it — use Redact to remove content.
      </p>
    </div>
  );
}

export interface SignaturePanelProps {
  saved: VisibleSignature[];
  onSavedChange(list: VisibleSignature[]): void;
  armedId: string | null;
  onArm(id: string | null): void;
  widthPt: number;
  onWidthPt(width: number): void;
  remember: boolean;
  onRemember(on: boolean): void;
  /** A storage failure to show with the panel's own errors. */
  storageError?: string | null;
  pick?: () => Promise<PickedImage | null>;
  loadMetrics?: () => Promise<SignatureFontMetrics>;
}

type Mode = 'type' | 'draw' | 'image';

export function SignaturePanel(props: SignaturePanelProps) {
  const { saved, armedId, onArm } = props;
  const [mode, setMode] = useState<Mode | null>(saved.length === 0 ? 'type' : null);
  const [error, setError] = useState<string | null>(null);
  const created = (signature: VisibleSignature) => {
    setError(null);
    props.onSavedChange(withSignature(saved, signature));
    onArm(signature.id);
  };
  const remove = (id: string) => {
    props.onSavedChange(saved.filter((s) => s.id !== id));
    if (armedId === id) onArm(null);
  };
  const forms = { onCreate: created, onError: setError };
  const shownError = error ?? props.storageError ?? null;
  return (
    <section aria-label="Visible signatures" className="flex flex-col gap-3 p-3 text-sm">
      <p>Add a visible signature — not a certified/PAdES signature.</p>
      <p>{armedId !== null ? 'Click the page to place it.' : 'Pick or create a signature, then click the page.'}</p>
      <ul className="flex flex-wrap gap-2">
        {saved.map((s) => (
          <li key={s.id} className="relative">
            <button
              type="button"
              aria-label={`Use signature ${s.name}`}
              aria-pressed={armedId === s.id}
              onClick={() => onArm(armedId === s.id ? null : s.id)}
              className={`rounded border bg-white p-1 ${armedId === s.id ? 'ring-2 ring-sky-500' : ''}`}
              // The preview is built here with every value escaped for its place.
              dangerouslySetInnerHTML={{ __html: signaturePreviewSvg(s, { width: 120 }) }}
            />
            <button
              type="button"
              aria-label={`Delete signature ${s.name}`}
              onClick={() => remove(s.id)}
              className="absolute -top-2 -right-2 rounded-full bg-white px-1 text-xs"
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <div className="flex gap-1" role="group" aria-label="New signature">
        {(
          [
            ['type', 'Type'],
            ['draw', 'Draw'],
            ['image', 'Image'],
          ] as const
        ).map(([m, label]) => (
          <button key={m} type="button" aria-pressed={mode === m} onClick={() => setMode(m)} className="rounded border px-2 py-0.5">
            {label}
          </button>
        ))}
      </div>
      {mode === 'type' && <TypedSignatureForm {...forms} {...(props.loadMetrics ? { loadMetrics: props.loadMetrics } : {})} />}
      {mode === 'draw' && <DrawnSignaturePad {...forms} />}
      {mode === 'image' && <ImageSignatureForm {...forms} {...(props.pick ? { pick: props.pick } : {})} />}
      <label className="flex items-center gap-2">
        Size
        <input
          type="range"
          aria-label="Signature placement width"
          min={PLACEMENT_MIN}
          max={PLACEMENT_MAX}
          step={PLACEMENT_STEP}
          value={props.widthPt}
          onChange={(e) => props.onWidthPt(Number(e.target.value))}
        />
      </label>
      <label
        className="flex items-center gap-2"
        title="Store your signatures locally in ~/.veskar so they're available next time. They never leave this device."
      >
        <input type="checkbox" checked={props.remember} onChange={(e) => props.onRemember(e.target.checked)} />
        Remember on this device
      </label>
      {shownError !== null && (
        <p role="alert" className="text-red-600">
          {shownError}
        </p>
      )}
    </section>
  );
}
