// node redact.mjs IN.pdf REGIONS.json OUT.pdf: the yardstick's redaction.
// MuPDF.js marks every region of the regions file (what bench_redact reads:
// PDF points, origin at the page's lower left) with a redaction annotation,
// applies the redactions page by page with its defaults and saves the file.
// No proof of any kind is made: this is the time a plain redactor takes.
import * as fs from "node:fs";
import * as mupdf from "mupdf";

const [input, regionsPath, output] = process.argv.slice(2);
if (!output) {
  console.error("usage: node redact.mjs IN.pdf REGIONS.json OUT.pdf");
  process.exit(2);
}
const doc = mupdf.Document.openDocument(fs.readFileSync(input), "application/pdf").asPDF();
const byPage = new Map();
for (const r of JSON.parse(fs.readFileSync(regionsPath, "utf8"))) {
  if (!byPage.has(r.page)) byPage.set(r.page, []);
  byPage.get(r.page).push(r);
}
for (const [index, regions] of byPage) {
  const page = doc.loadPage(index);
  const [x0, y0, , y1] = page.getBounds();
  const height = y1 - y0;
  for (const r of regions) {
    const annot = page.createAnnotation("Redact");
    annot.setRect([x0 + r.x, y0 + height - (r.y + r.height), x0 + r.x + r.width, y0 + height - r.y]);
  }
  page.applyRedactions();
}
fs.writeFileSync(output, doc.saveToBuffer("garbage,compress").asUint8Array());
