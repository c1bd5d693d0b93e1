// The bytes every plain copy starts from: the document with the own
// annotations written in and the placed signatures drawn as page content.
// Writing them belongs to the annotation and signature features, which
// register their writer here; until one is registered, a document holding
// any refuses to be copied rather than lose them silently.
import type { Annotation, TabSnapshot } from '../tabs/document';

export interface Burner {
  /** The document's bytes with its own annotations and placed signatures written in. */
  burn(doc: TabSnapshot): Promise<Uint8Array>;
  /** The document's bytes with its own annotations written in and the placed signatures left out. */
  annotate(doc: TabSnapshot): Promise<Uint8Array>;
  /** The own annotations found in bytes the burner wrote. */
  readBack(bytes: Uint8Array): Promise<Annotation[]>;
  /** Whether the copy may be written with the placed images where they are; false stops the copy. */
  mayCover(doc: TabSnapshot): Promise<boolean>;
}

let registered: Burner | null = null;

export function registerBurner(burner: Burner | null): void {
  registered = burner;
}

function holdsMarkup(doc: TabSnapshot): boolean {
  return doc.hadAnnotations || doc.annotations.length > 0 || doc.placedSigs.length > 0;
}

/**
 * Whether a copy rewrites the own annotations: any made, and also when the
 * file held some, so that ones the user deleted do not survive in it.
 */
export function writesOwnAnnotations(doc: Pick<TabSnapshot, 'hadAnnotations' | 'annotations'>): boolean {
  return doc.hadAnnotations || doc.annotations.length > 0;
}

/** Asked before every plain copy: placed images over text go on only when the user says so. */
export async function mayCover(doc: TabSnapshot): Promise<boolean> {
  return doc.placedSigs.length === 0 || registered === null || registered.mayCover(doc);
}

export async function burnedBytes(doc: TabSnapshot): Promise<Uint8Array> {
  if (!holdsMarkup(doc)) return doc.pdf.bytes;
  if (registered === null) throw new Error('annotations and placed signatures cannot be written into a copy in this build');
  return registered.burn(doc);
}

/**
 * What a page edit starts from: the own annotations written in, so that they
 * travel with their pages, and the placed signatures not drawn, so that they
 * stay placed (movable, removable) until an output burns them.
 */
export async function annotatedBytes(doc: TabSnapshot): Promise<Uint8Array> {
  if (!writesOwnAnnotations(doc)) return doc.pdf.bytes;
  if (registered === null) throw new Error('annotations cannot be written into the document in this build');
  return registered.annotate(doc);
}

export async function readBackAnnotations(bytes: Uint8Array): Promise<Annotation[]> {
  return registered === null ? [] : registered.readBack(bytes);
}
