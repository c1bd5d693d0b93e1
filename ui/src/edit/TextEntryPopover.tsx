// The small box a note's or free text's text is typed into, on the page where
// it goes. It warns before anything typed would be lost: characters the
// free-text font cannot embed, and block characters, which never reach a PDF.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { cleanAnnotationText, countBlockChars } from './annotations';
import { missingGlyphs } from './pageTools';

export interface TextEntryPopoverProps {
  cx: number;
  cy: number;
  placeholder: string;
  initial?: string;
  submitLabel: 'Add' | 'Save';
  /** The free-text font's characters; absent for notes, which embed no font. */
  hasGlyph?: (ch: string) => boolean;
  onSubmit: (text: string) => void;
  onCancel: () => void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function TextEntryPopover(props: TextEntryPopoverProps) {
  const [text, setText] = useState(props.initial ?? '');
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const missing = props.hasGlyph === undefined ? 0 : missingGlyphs(text, props.hasGlyph);
  const blocks = countBlockChars(text);
  const cleaned = cleanAnnotationText(text);
  const submit = () => {
    if (cleaned !== '') props.onSubmit(cleaned);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    // Keys typed here belong to the text, not to the window's shortcuts.
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      props.onCancel();
    }
  };
  return (
    <div
      role="dialog"
      aria-label={props.placeholder.replace('\u2026', '')}
      className="absolute z-20 flex w-[200px] flex-col gap-1 rounded border border-neutral-400 bg-white p-1.5 text-xs shadow-lg"
      style={{ left: props.cx, top: props.cy, pointerEvents: 'auto' }}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={onKeyDown}
    >
      <textarea
        ref={area}
        rows={3}
        aria-label={props.placeholder.replace('\u2026', '')}
        placeholder={props.placeholder}
        value={text}
        onChange={(event) => setText(event.currentTarget.value)}
        className="w-full resize-none rounded border border-neutral-300 p-1"
      />
      {missing > 0 && <p className="text-amber-800">{`${plural(missing, 'character')} can\u2019t be embedded and will appear as ? in the saved file.`}</p>}
      {blocks > 0 && (
        <p className="text-amber-800">
          {`${plural(blocks, 'block character')} will be removed \u2014 a solid block can be mistaken for a redaction, and an annotation removes nothing. Use Redact to remove content.`}
        </p>
      )}
      <div className="flex justify-end gap-1">
        <button type="button" className="rounded border border-neutral-300 px-2" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="rounded bg-blue-600 px-2 text-white disabled:opacity-50" disabled={cleaned === ''} onClick={submit}>
          {props.submitLabel}
        </button>
      </div>
    </div>
  );
}
