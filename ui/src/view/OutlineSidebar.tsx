// The document's bookmarks as a keyboard-navigable tree. The current node
// follows the page being read, but never pulls the view while the reader's
// focus is in the tree.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { currentNodeId, visibleRows, type OutlineNode, type OutlineRow } from './outline';

export interface OutlineSidebarProps {
  /** The bookmarks; null when the document has none, 'loading' while they are still being read. */
  outline: OutlineNode[] | null | 'loading';
  currentPage: number;
  onJump: (pageIndex: number) => void;
}

export function OutlineSidebar({ outline: given, currentPage, onJump }: OutlineSidebarProps) {
  // A large outline is read after the pages open; until then it is neither empty nor known.
  const loading = given === 'loading';
  const outline = loading ? null : given;
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [focusId, setFocusId] = useState<string | null>(null);
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    setCollapsed(new Set());
    setFocusId(null);
  }, [outline]);

  const rows = useMemo(() => (outline === null ? [] : visibleRows(outline, collapsed)), [outline, collapsed]);
  const current = useMemo(() => (outline === null ? null : currentNodeId(outline, currentPage)), [outline, currentPage]);
  const tabbable = rows.some((r) => r.node.id === focusId) ? focusId : (rows.find((r) => r.node.id === current)?.node.id ?? rows[0]?.node.id);

  useEffect(() => {
    const el = panel.current;
    if (el === null || current === null || el.contains(document.activeElement)) return;
    el.querySelector<HTMLElement>(`[data-node="${current}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);

  // Node ids are made of digits and dots, safe inside a quoted attribute selector.
  const focusRow = (id: string | undefined) => {
    if (id === undefined) return;
    setFocusId(id);
    panel.current?.querySelector<HTMLElement>(`[data-node="${id}"]`)?.focus();
  };
  const toggle = (id: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const activate = (row: OutlineRow) => {
    if (row.node.pageIndex !== null) onJump(row.node.pageIndex);
    else if (row.node.children.length > 0) toggle(row.node.id);
  };
  const onKeyDown = (row: OutlineRow, index: number) => (event: KeyboardEvent) => {
    const parent = row.node.children.length > 0;
    const open = parent && !collapsed.has(row.node.id);
    let handled = true;
    switch (event.key) {
      case 'ArrowDown':
        focusRow(rows[Math.min(index + 1, rows.length - 1)]?.node.id);
        break;
      case 'ArrowUp':
        focusRow(rows[Math.max(index - 1, 0)]?.node.id);
        break;
      case 'Home':
        focusRow(rows[0]?.node.id);
        break;
      case 'End':
        focusRow(rows[rows.length - 1]?.node.id);
        break;
      case 'ArrowRight':
        if (parent && !open) toggle(row.node.id);
        else if (open) focusRow(row.node.children[0]?.id);
        break;
      case 'ArrowLeft':
        if (open) toggle(row.node.id);
        else if (row.parentId !== null) focusRow(row.parentId);
        break;
      case 'Enter':
      case ' ':
        activate(row);
        break;
      default:
        handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  return (
    <aside ref={panel} aria-label="Outline" className="flex w-[15rem] shrink-0 flex-col overflow-auto border-r border-neutral-300 bg-white text-sm">
      <h2 className="px-3 py-2 text-xs font-semibold uppercase text-neutral-500">Outline</h2>
      {loading ? (
        <p className="px-3 text-neutral-600" role="status">
          Reading the bookmarks…
        </p>
      ) : outline === null ? (
        <p className="px-3 text-neutral-600">This PDF has no bookmarks.</p>
      ) : (
        <ul role="tree" aria-label="Document outline">
          {rows.map((row, index) => {
            const { node } = row;
            const parent = node.children.length > 0;
            const open = parent && !collapsed.has(node.id);
            return (
              <li
                key={node.id}
                role="treeitem"
                aria-level={row.depth + 1}
                aria-expanded={parent ? open : undefined}
                aria-selected={node.id === current}
                data-node={node.id}
                tabIndex={node.id === tabbable ? 0 : -1}
                onFocus={() => setFocusId(node.id)}
                onClick={() => activate(row)}
                onKeyDown={onKeyDown(row, index)}
                className={`flex cursor-default items-baseline gap-1 py-0.5 pr-2 ${node.id === current ? 'bg-blue-100' : 'hover:bg-neutral-100'}`}
                style={{ paddingLeft: 8 + 12 * row.depth }}
              >
                <span aria-hidden="true" className="w-3 text-neutral-500">
                  {parent ? (open ? '\u25be' : '\u25b8') : ''}
                </span>
                <span
                  className={`flex-1 truncate ${node.pageIndex === null ? 'text-neutral-400' : ''}`}
                  style={{ fontWeight: node.bold ? 700 : undefined, fontStyle: node.italic ? 'italic' : undefined }}
                >
                  {node.title}
                </span>
                {node.pageIndex !== null && <span className="text-xs text-neutral-500">{node.pageIndex + 1}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}
