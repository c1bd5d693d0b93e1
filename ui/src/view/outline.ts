// The document's bookmarks as a bounded tree. Outlines come from the file, so
// their depth and size are the file's choice: the walk uses its own stack
// (no recursion to overflow) and stops at fixed limits.

export interface OutlineNode {
  id: string;
  title: string;
  /** 0-based; null when the entry points nowhere inside this document. */
  pageIndex: number | null;
  bold: boolean;
  italic: boolean;
  children: OutlineNode[];
}

export const OUTLINE_MAX_NODES = 2000;
/** Nodes at depth 32 (the 33rd level) are shown without their children. */
export const OUTLINE_MAX_DEPTH = 33;

/** The part of the renderer's outline entry that is read. */
export interface RawOutlineItem {
  title?: unknown;
  bold?: unknown;
  italic?: unknown;
  dest?: unknown;
  url?: unknown;
  items?: unknown;
}

export interface OutlineSource {
  numPages: number;
  getOutline(): Promise<RawOutlineItem[] | null>;
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(ref: never): Promise<number>;
}

/** The 0-based page a named or explicit destination leads to, or null. */
export async function resolvePage(doc: OutlineSource, dest: unknown): Promise<number | null> {
  try {
    const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target: unknown = explicit[0];
    let index: number;
    if (typeof target === 'number') index = target;
    else if (target !== null && typeof target === 'object') index = await doc.getPageIndex(target as never);
    else return null;
    return Number.isInteger(index) && index >= 0 && index < doc.numPages ? index : null;
  } catch {
    return null;
  }
}

function childrenOf(item: RawOutlineItem): RawOutlineItem[] {
  return Array.isArray(item.items) ? (item.items as RawOutlineItem[]) : [];
}

/** The outline, or null when the document has none or it cannot be read. */
export async function readOutline(doc: OutlineSource): Promise<OutlineNode[] | null> {
  try {
    const top = await doc.getOutline();
    if (!Array.isArray(top) || top.length === 0) return null;
    const roots: OutlineNode[] = [];
    const dests: Array<{ node: OutlineNode; dest: unknown }> = [];
    interface Pending {
      item: RawOutlineItem;
      id: string;
      depth: number;
      into: OutlineNode[];
    }
    const stack: Pending[] = [];
    for (let i = top.length - 1; i >= 0; i--) stack.push({ item: top[i] as RawOutlineItem, id: String(i), depth: 0, into: roots });
    let count = 0;
    while (stack.length > 0 && count < OUTLINE_MAX_NODES) {
      const { item, id, depth, into } = stack.pop() as Pending;
      const title = typeof item.title === 'string' ? item.title.trim() : '';
      const node: OutlineNode = {
        id,
        title: title === '' ? '(Untitled)' : title,
        pageIndex: null,
        bold: item.bold === true,
        italic: item.italic === true,
        children: [],
      };
      into.push(node);
      count += 1;
      const hasUrlOnly = typeof item.url === 'string' && (item.dest === null || item.dest === undefined);
      if (!hasUrlOnly && item.dest !== null && item.dest !== undefined) dests.push({ node, dest: item.dest });
      if (depth + 1 >= OUTLINE_MAX_DEPTH) continue;
      const children = childrenOf(item);
      for (let i = children.length - 1; i >= 0; i--)
        stack.push({ item: children[i] as RawOutlineItem, id: `${id}.${i}`, depth: depth + 1, into: node.children });
    }
    const pages = await Promise.all(dests.map(({ dest }) => resolvePage(doc, dest)));
    dests.forEach(({ node }, i) => {
      node.pageIndex = pages[i] ?? null;
    });
    return roots;
  } catch {
    return null;
  }
}

/** The rows a reader can reach: a collapsed node hides its subtree. */
export interface OutlineRow {
  node: OutlineNode;
  depth: number;
  parentId: string | null;
}

export function visibleRows(roots: readonly OutlineNode[], collapsed: ReadonlySet<string>): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const stack: OutlineRow[] = [];
  for (let i = roots.length - 1; i >= 0; i--) stack.push({ node: roots[i] as OutlineNode, depth: 0, parentId: null });
  while (stack.length > 0) {
    const row = stack.pop() as OutlineRow;
    rows.push(row);
    if (collapsed.has(row.node.id)) continue;
    const kids = row.node.children;
    for (let i = kids.length - 1; i >= 0; i--) stack.push({ node: kids[i] as OutlineNode, depth: row.depth + 1, parentId: row.node.id });
  }
  return rows;
}

/** The last node in reading order whose page is at or before |currentPage| (1-based). */
export function currentNodeId(roots: readonly OutlineNode[], currentPage: number): string | null {
  let found: string | null = null;
  for (const { node } of visibleRows(roots, new Set())) {
    if (node.pageIndex !== null && node.pageIndex + 1 <= currentPage) found = node.id;
  }
  return found;
}
