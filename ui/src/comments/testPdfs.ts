// PDFs with other applications' annotations, made at test time with pdf-lib.
import { PDFDocument, PDFHexString, PDFName, PDFString } from 'pdf-lib';

export interface ForeignAnnot {
  page: number;
  subtype: string;
  rect?: number[];
  author?: string;
  contents?: string;
  modified?: string;
  created?: string;
}

export async function withAnnotations(pages: number, annots: readonly ForeignAnnot[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([300, 400]);
  for (const a of annots) {
    const dict = doc.context.obj({ Type: 'Annot', Subtype: a.subtype, ...(a.rect === undefined ? {} : { Rect: a.rect }) });
    const text = (key: string, value: string | undefined) => {
      if (value !== undefined) dict.set(PDFName.of(key), /^[\x20-\x7e]*$/.test(value) ? PDFString.of(value) : PDFHexString.fromText(value));
    };
    text('T', a.author);
    text('Contents', a.contents);
    text('M', a.modified);
    text('CreationDate', a.created);
    doc.getPage(a.page).node.addAnnot(doc.context.register(dict));
  }
  return doc.save();
}
