// Page operations on a document's bytes in memory: each takes bytes and
// answers new bytes, loading without touching the document's metadata.
// Failures are thrown as errors whose text is shown to the user as it is.
import {
  degrees,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObjectCopier,
  PDFPage,
  PDFPageLeaf,
  PDFRef,
  PDFString,
  type PDFObject,
} from 'pdf-lib';

const INHERITABLE = ['Resources', 'MediaBox', 'CropBox', 'Rotate'] as const;
const N = (name: string) => PDFName.of(name);

function load(bytes: Uint8Array): Promise<PDFDocument> {
  return PDFDocument.load(bytes, { updateMetadata: false });
}

function save(doc: PDFDocument): Promise<Uint8Array> {
  return doc.save({ updateFieldAppearances: false });
}

function pageAt(doc: PDFDocument, index: number): PDFPage {
  if (!Number.isInteger(index) || index < 0 || index >= doc.getPageCount()) throw new Error(`no page ${index}`);
  return doc.getPage(index);
}

function normalisedAngle(angle: number): number {
  return ((angle % 360) + 360) % 360;
}

export async function pageRotation(bytes: Uint8Array, index: number): Promise<number> {
  return normalisedAngle(pageAt(await load(bytes), index).getRotation().angle);
}

export async function rotatePage(bytes: Uint8Array, index: number, delta: number): Promise<Uint8Array> {
  const doc = await load(bytes);
  const page = pageAt(doc, index);
  // Set on the page itself: siblings that inherit the tree's value keep it.
  page.setRotation(degrees(normalisedAngle(page.getRotation().angle + delta)));
  return save(doc);
}

export async function insertBlankPage(bytes: Uint8Array, after: number): Promise<Uint8Array> {
  const doc = await load(bytes);
  const model = pageAt(doc, after);
  const { width, height } = model.getSize();
  const page = doc.insertPage(after + 1, [width, height]);
  page.setRotation(degrees(normalisedAngle(model.getRotation().angle)));
  return save(doc);
}

export async function deletePage(bytes: Uint8Array, index: number): Promise<Uint8Array> {
  const doc = await load(bytes);
  const count = doc.getPageCount();
  if (count === 1) throw new Error('cannot delete the only page');
  pageAt(doc, index);
  const kept = Array.from({ length: count }, (_, p) => p).filter((p) => p !== index);
  return extractFrom(doc, kept, true);
}

export async function reorderPages(bytes: Uint8Array, order: readonly number[]): Promise<Uint8Array> {
  const doc = await load(bytes);
  const count = doc.getPageCount();
  if (order.length !== count) throw new Error(`order has ${order.length} entries, expected ${count}`);
  const seen = new Set<number>();
  for (const p of order) {
    if (!Number.isInteger(p) || p < 0 || p >= count) throw new Error(`no page ${p}`);
    if (seen.has(p)) throw new Error(`order repeats page ${p}`);
    seen.add(p);
  }
  const rootRef = doc.catalog.get(N('Pages'));
  if (!(rootRef instanceof PDFRef)) throw new Error('catalog has no Pages ref');
  const root = doc.context.lookup(rootRef, PDFDict);
  const pages = doc.getPages();
  // The tree becomes flat: what a page inherited from a node between it and
  // the root would otherwise be lost.
  for (const page of pages)
    for (const name of INHERITABLE) {
      const key = N(name);
      if (page.node.get(key) === undefined) {
        const value = page.node.getInheritableAttribute(key);
        if (value !== undefined) page.node.set(key, value);
      }
    }
  root.set(N('Kids'), doc.context.obj(order.map((p) => pages[p]!.ref)));
  for (const page of pages) page.node.set(N('Parent'), rootRef);
  root.set(N('Count'), PDFNumber.of(count));
  return save(doc);
}

/** The order that moves one page from |from| to |to|. */
export function moveOrder(count: number, from: number, to: number): number[] {
  const order = Array.from({ length: count }, (_, p) => p).filter((p) => p !== from);
  order.splice(to, 0, from);
  return order;
}

export function movePage(bytes: Uint8Array, from: number, to: number, count: number): Promise<Uint8Array> {
  return reorderPages(bytes, moveOrder(count, from, to));
}

export interface ExtractOptions {
  /** Outline, page labels, named destinations, information, attachments: page deletion keeps the document whole. */
  preserveCatalog?: boolean;
}

export async function extractPages(bytes: Uint8Array, pages: readonly number[], options: ExtractOptions = {}): Promise<Uint8Array> {
  return extractFrom(await load(bytes), pages, options.preserveCatalog === true);
}

function textOf(value: PDFObject | undefined): string | null {
  return value instanceof PDFString || value instanceof PDFHexString ? value.decodeText() : null;
}

function lookupDict(doc: PDFDocument, value: PDFObject | undefined): PDFDict | undefined {
  const found = value === undefined ? undefined : doc.context.lookup(value);
  return found instanceof PDFDict ? found : undefined;
}

function lookupArray(doc: PDFDocument, value: PDFObject | undefined): PDFArray | undefined {
  const found = value === undefined ? undefined : doc.context.lookup(value);
  return found instanceof PDFArray ? found : undefined;
}

function refsOf(doc: PDFDocument, value: PDFObject | undefined): PDFRef[] {
  const array = lookupArray(doc, value);
  if (array === undefined) return [];
  return array.asArray().filter((item): item is PDFRef => item instanceof PDFRef);
}

/** The page a destination (an array, or a dictionary holding one as /D) points to. */
function destinationPage(doc: PDFDocument, value: PDFObject | undefined): PDFRef | null | undefined {
  const dict = lookupDict(doc, value);
  const array = lookupArray(doc, dict !== undefined ? dict.get(N('D')) : value);
  if (array === undefined) return undefined;
  const first = array.get(0);
  return first instanceof PDFRef ? first : null;
}

/** The page an outline item points to: undefined when it points to none. */
function outlineItemPage(doc: PDFDocument, item: PDFDict): PDFRef | null | undefined {
  const dest = item.get(N('Dest'));
  if (dest !== undefined) return destinationPage(doc, dest);
  const action = lookupDict(doc, item.get(N('A')));
  if (action !== undefined && action.get(N('S')) === N('GoTo')) return destinationPage(doc, action.get(N('D')));
  return undefined;
}

/**
 * The form's fields pruned in place to those leading to a widget in |keptWidgets|;
 * answers the refs of the fields kept (every level) and of the top-level ones.
 */
function pruneFields(doc: PDFDocument, form: PDFDict, keptWidgets: Set<PDFRef>): { all: Set<PDFRef>; top: PDFRef[] } {
  const all = new Set<PDFRef>();
  const visiting = new Set<PDFRef>();
  const leads = (ref: PDFRef): boolean => {
    if (visiting.has(ref)) return false;
    visiting.add(ref);
    const field = lookupDict(doc, ref);
    if (field === undefined) return false;
    const kidsValue = field.get(N('Kids'));
    let kept = keptWidgets.has(ref);
    if (kidsValue !== undefined) {
      const kids = refsOf(doc, kidsValue).filter(leads);
      field.set(N('Kids'), doc.context.obj(kids));
      kept ||= kids.length > 0;
    }
    if (kept) all.add(ref);
    return kept;
  };
  const top = refsOf(doc, form.get(N('Fields'))).filter(leads);
  return { all, top };
}

/** A new outline of |source|'s items that still lead somewhere kept. */
function copyOutline(source: PDFDocument, target: PDFDocument, copier: PDFObjectCopier, kept: Set<PDFRef>): void {
  const outlines = lookupDict(source, source.catalog.get(N('Outlines')));
  if (outlines === undefined) return;
  const LINKS = ['Parent', 'Prev', 'Next', 'First', 'Last', 'Count'];
  const seen = new Set<PDFDict>();
  // Copies the items from |first| on, with their kept children; answers the
  // copies' refs (their /Parent is the caller's to set) and descendant count.
  const copyLevel = (firstValue: PDFObject | undefined, depth: number): { refs: PDFRef[]; count: number } => {
    const refs: PDFRef[] = [];
    let count = 0;
    for (let item = lookupDict(source, firstValue); item !== undefined && !seen.has(item); item = lookupDict(source, item.get(N('Next')))) {
      seen.add(item);
      const children = depth < 64 ? copyLevel(item.get(N('First')), depth + 1) : { refs: [], count: 0 };
      const page = outlineItemPage(source, item);
      const pointsKept = page === undefined || (page !== null && kept.has(page));
      if (!pointsKept && children.refs.length === 0) continue;
      const copy = target.context.obj({}) as PDFDict;
      for (const [key, value] of item.entries()) {
        if (LINKS.includes(key.decodeText())) continue;
        // An item kept for its children loses the way to a page that is gone.
        if (!pointsKept && (key === N('Dest') || key === N('A'))) continue;
        copy.set(key, copier.copy(value));
      }
      const ref = target.context.register(copy);
      linkLevel(children.refs, ref, copy, children.count);
      refs.push(ref);
      count += 1 + children.count;
    }
    return { refs, count };
  };
  // Chains |refs| under |parent| and makes them its children.
  const linkLevel = (refs: PDFRef[], parentRef: PDFRef, parent: PDFDict, count: number) => {
    if (refs.length === 0) return;
    refs.forEach((ref, i) => {
      const item = target.context.lookup(ref, PDFDict);
      item.set(N('Parent'), parentRef);
      if (i > 0) item.set(N('Prev'), refs[i - 1]!);
      if (i + 1 < refs.length) item.set(N('Next'), refs[i + 1]!);
    });
    parent.set(N('First'), refs[0]!);
    parent.set(N('Last'), refs.at(-1)!);
    parent.set(N('Count'), PDFNumber.of(count));
  };
  const { refs, count } = copyLevel(outlines.get(N('First')), 0);
  if (refs.length === 0) return;
  const root = target.context.obj({ Type: 'Outlines' }) as PDFDict;
  const rootRef = target.context.register(root);
  linkLevel(refs, rootRef, root, count);
  target.catalog.set(N('Outlines'), rootRef);
}

function copyPageLabels(source: PDFDocument, target: PDFDocument, copier: PDFObjectCopier, newIndex: Map<number, number>): void {
  const labels = lookupDict(source, source.catalog.get(N('PageLabels')));
  const nums = lookupArray(source, labels?.get(N('Nums')));
  if (nums === undefined) return;
  const ranges: Array<[number, PDFObject]> = [];
  for (let i = 0; i + 1 < nums.size(); i += 2) {
    const start = source.context.lookup(nums.get(i));
    if (!(start instanceof PDFNumber)) continue;
    const index = newIndex.get(start.asNumber());
    if (index !== undefined) ranges.push([index, copier.copy(nums.get(i + 1))]);
  }
  if (ranges.length === 0) return;
  ranges.sort((a, b) => a[0] - b[0]);
  const flat: PDFObject[] = ranges.flatMap(([index, label]) => [PDFNumber.of(index), label]);
  target.catalog.set(N('PageLabels'), target.context.obj({ Nums: target.context.obj(flat) }));
}

function copyNames(source: PDFDocument, target: PDFDocument, copier: PDFObjectCopier, kept: Set<PDFRef>): void {
  const keeps = (value: PDFObject | undefined) => {
    const page = destinationPage(source, value);
    return page !== undefined && page !== null && kept.has(page);
  };
  const dests = lookupDict(source, source.catalog.get(N('Dests')));
  if (dests !== undefined) {
    const copy = target.context.obj({}) as PDFDict;
    for (const [key, value] of dests.entries()) if (keeps(value)) copy.set(key, copier.copy(value));
    if (copy.keys().length > 0) target.catalog.set(N('Dests'), copy);
  }
  const names = lookupDict(source, source.catalog.get(N('Names')));
  if (names === undefined) return;
  const out = target.context.obj({}) as PDFDict;
  const tree = lookupArray(source, lookupDict(source, names.get(N('Dests')))?.get(N('Names')));
  if (tree !== undefined) {
    const pairs: PDFObject[] = [];
    for (let i = 0; i + 1 < tree.size(); i += 2) if (keeps(tree.get(i + 1))) pairs.push(copier.copy(tree.get(i)), copier.copy(tree.get(i + 1)));
    if (pairs.length > 0) out.set(N('Dests'), target.context.obj({ Names: target.context.obj(pairs) }));
  }
  // Attachments belong to the document, not to a page: deleting a page never drops them.
  const files = names.get(N('EmbeddedFiles'));
  if (files !== undefined) out.set(N('EmbeddedFiles'), copier.copy(files));
  if (out.keys().length > 0) target.catalog.set(N('Names'), out);
}

async function extractFrom(source: PDFDocument, pages: readonly number[], preserveCatalog: boolean): Promise<Uint8Array> {
  if (pages.length === 0) throw new Error('no pages selected');
  const count = source.getPageCount();
  const seen = new Set<number>();
  for (const p of pages) {
    if (!Number.isInteger(p) || p < 0 || p >= count) throw new Error(`no page ${p}`);
    if (seen.has(p)) throw new Error(`page ${p} selected twice`);
    seen.add(p);
  }
  const all = source.getPages();
  const keptRefs = new Set(pages.map((p) => all[p]!.ref));
  const newIndex = new Map(pages.map((p, i) => [p, i]));

  const form = lookupDict(source, source.catalog.get(N('AcroForm')));
  const keptWidgets = new Set<PDFRef>();
  for (const p of pages) for (const ref of refsOf(source, all[p]!.node.get(N('Annots')))) keptWidgets.add(ref);
  const fields = form !== undefined ? pruneFields(source, form, keptWidgets) : null;

  // Pages left out are emptied, so that a reference from a kept page (a
  // link, a widget's parent) cannot pull their content into the copy.
  all.forEach((page, p) => {
    if (seen.has(p)) return;
    for (const key of page.node.keys()) if (key !== N('Type')) page.node.delete(key);
    page.node.set(N('MediaBox'), source.context.obj([0, 0, 1, 1]));
  });

  const target = await PDFDocument.create({ updateMetadata: false });
  const copier = PDFObjectCopier.for(source.context, target.context);
  for (const p of pages) {
    const ref = copier.copy(all[p]!.ref);
    const node = target.context.lookup(ref);
    if (!(node instanceof PDFPageLeaf)) throw new Error(`page ${p} did not copy`);
    target.addPage(PDFPage.of(node, ref, target));
  }

  if (form !== undefined && fields !== null && fields.top.length > 0) {
    const copied = target.context.obj({ Fields: target.context.obj(fields.top.map((ref) => copier.copy(ref))) }) as PDFDict;
    for (const key of ['DA', 'DR', 'Q', 'NeedAppearances', 'SigFlags']) {
      const value = form.get(N(key));
      if (value !== undefined) copied.set(N(key), copier.copy(value));
    }
    const order = refsOf(source, form.get(N('CO'))).filter((ref) => fields.all.has(ref));
    if (order.length > 0) copied.set(N('CO'), target.context.obj(order.map((ref) => copier.copy(ref))));
    target.catalog.set(N('AcroForm'), target.context.register(copied));
  }

  if (preserveCatalog) {
    copyOutline(source, target, copier, keptRefs);
    copyPageLabels(source, target, copier, newIndex);
    copyNames(source, target, copier, keptRefs);
    const info = source.context.trailerInfo.Info;
    if (info !== undefined) target.context.trailerInfo.Info = copier.copy(info);
    for (const key of ['ViewerPreferences', 'OCProperties']) {
      const value = source.catalog.get(N(key));
      if (value !== undefined) target.catalog.set(N(key), copier.copy(value));
    }
  }
  return save(target);
}

function freeName(name: string, inUse: Set<string>): string {
  if (!inUse.has(name)) return name;
  for (let n = 2; ; n++) if (!inUse.has(`${name} (${n})`)) return `${name} (${n})`;
}

/** Every page of |other| appended, its form fields joined to this document's form. */
export async function mergePdf(bytes: Uint8Array, other: Uint8Array): Promise<Uint8Array> {
  const doc = await load(bytes);
  const donor = await load(other);
  const copier = PDFObjectCopier.for(donor.context, doc.context);
  donor.getPages().forEach((page, p) => {
    const ref = copier.copy(page.ref);
    const node = doc.context.lookup(ref);
    if (!(node instanceof PDFPageLeaf)) throw new Error(`page ${p} did not copy`);
    doc.addPage(PDFPage.of(node, ref, doc));
  });

  const theirs = lookupDict(donor, donor.catalog.get(N('AcroForm')));
  const theirFields = refsOf(donor, theirs?.get(N('Fields')));
  if (theirs === undefined || theirFields.length === 0) return save(doc);

  let form = lookupDict(doc, doc.catalog.get(N('AcroForm')));
  if (form === undefined) {
    form = doc.context.obj({ Fields: doc.context.obj([]) }) as PDFDict;
    doc.catalog.set(N('AcroForm'), doc.context.register(form));
  }
  let fields = lookupArray(doc, form.get(N('Fields')));
  if (fields === undefined) {
    fields = doc.context.obj([]) as PDFArray;
    form.set(N('Fields'), fields);
  }
  const inUse = new Set<string>();
  for (const ref of fields.asArray()) {
    const name = textOf(lookupDict(doc, ref)?.get(N('T')));
    if (name !== null) inUse.add(name);
  }
  for (const ref of theirFields) {
    const copy = copier.copy(ref);
    const field = lookupDict(doc, copy);
    const name = textOf(field?.get(N('T')));
    if (field !== undefined && name !== null) {
      const chosen = freeName(name, inUse);
      if (chosen !== name) field.set(N('T'), PDFHexString.fromText(chosen));
      inUse.add(chosen);
    }
    fields.push(copy);
  }
  for (const key of ['DA', 'Q', 'SigFlags'])
    if (form.get(N(key)) === undefined && theirs.get(N(key)) !== undefined) form.set(N(key), copier.copy(theirs.get(N(key))!));
  const theirResources = lookupDict(donor, theirs.get(N('DR')));
  if (theirResources !== undefined) {
    let resources = lookupDict(doc, form.get(N('DR')));
    if (resources === undefined) {
      resources = doc.context.obj({}) as PDFDict;
      form.set(N('DR'), resources);
    }
    for (const [category, value] of theirResources.entries()) {
      const mine = lookupDict(doc, resources.get(category));
      const incoming = lookupDict(donor, value);
      if (mine === undefined || incoming === undefined) {
        if (resources.get(category) === undefined) resources.set(category, copier.copy(value));
        continue;
      }
      for (const [key, entry] of incoming.entries()) if (mine.get(key) === undefined) mine.set(key, copier.copy(entry));
    }
  }
  const appearances = donor.context.lookup(theirs.get(N('NeedAppearances')));
  if (appearances !== undefined && appearances.toString() === 'true') form.set(N('NeedAppearances'), doc.context.obj(true));
  const order = refsOf(donor, theirs.get(N('CO')));
  if (order.length > 0) {
    const mine = lookupArray(doc, form.get(N('CO')));
    const copies = order.map((ref) => copier.copy(ref));
    if (mine === undefined) form.set(N('CO'), doc.context.obj(copies));
    else for (const ref of copies) mine.push(ref);
  }
  return save(doc);
}
