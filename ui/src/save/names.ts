// Where plain copies are offered: beside the document, named after it.
import { baseName, stripExtension } from '../bridge/paths';

export const editedCopyPath = (path: string) => `${stripExtension(path)}.edited.pdf`;
export const pagesCopyPath = (path: string) => `${stripExtension(path)}.pages.pdf`;
export const pagePngPath = (path: string, page: number) => `${stripExtension(path)}-page-${page}.png`;

/**
 * "{folder}/{stem}-page-{n}.png", with " (2)", " (3)", … before ".png"
 * while that name is taken: an export never overwrites a file in the folder.
 */
export async function freePngPath(folder: string, documentPath: string, page: number, exists: (path: string) => Promise<boolean>): Promise<string> {
  const stem = stripExtension(baseName(documentPath));
  const base = `${folder.replace(/[/\\]+$/, '')}/${stem}-page-${page}`;
  let path = `${base}.png`;
  for (let n = 2; await exists(path); n++) path = `${base} (${n}).png`;
  return path;
}
