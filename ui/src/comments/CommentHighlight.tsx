// The rectangle of a chosen comment, drawn over its page for a moment.
import { useEffect, useState } from 'react';
import type { PdfDocument } from '../bridge/pdf';

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function CommentHighlight({ doc, page, zoom, rect }: { doc: PdfDocument; page: number; zoom: number; rect: [number, number, number, number] }) {
  const [box, setBox] = useState<Box | null>(null);
  useEffect(() => {
    let live = true;
    doc.getPage(page).then(
      (p) => {
        if (!live) return;
        const [x1, y1, x2, y2] = p.getViewport({ scale: zoom }).convertToViewportRectangle(rect) as number[];
        setBox({ left: Math.min(x1!, x2!), top: Math.min(y1!, y2!), width: Math.abs(x2! - x1!), height: Math.abs(y2! - y1!) });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [doc, page, zoom, rect]);
  if (box === null) return null;
  return (
    <div
      data-testid="comment-focus"
      aria-hidden="true"
      className="pointer-events-none absolute rounded-sm"
      style={{ ...box, outline: '2px solid #0ea5e9', background: 'rgba(14, 165, 233, 0.2)' }}
    />
  );
}
