// Loading a large PDF and walking every object: our object model side by side
// with libqpdf on the same bytes in the same run. Reports throughput (bytes of
// PDF per second) and the peak heap a load needs (C++ allocations counted by
// this executable's operator new).
//
// The file is generated: 2,000 pages, each with its own content stream of
// text operations, an annotation and a resource dictionary, written by our
// writer (classic table) and rewritten by libqpdf with object streams.

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <string>

#include "heap_peak.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace {

using veskar::Array;
using veskar::Dictionary;
using veskar::Object;
using veskar::ObjectId;

// Generates a PDF with this object model, has libqpdf repack it with object streams, and times
// both libraries loading and walking either form. Both files are made on the first request and
// kept, so generation is not timed. Each iteration starts from a fresh document, loads the bytes
// and visits the values of every object. The walk belongs to the measurement because libqpdf
// resolves objects lazily, and a load alone would leave much of its parsing undone.
constexpr int kPages = 2000;

std::string make_classic_file() {
  veskar::Document doc;
  const ObjectId catalog{1, 0}, pages{2, 0}, font{3, 0};
  Dictionary f;
  f.set("Type", Object::name("Font"));
  f.set("Subtype", Object::name("Type1"));
  f.set("BaseFont", Object::name("Helvetica"));
  doc.set(font, Object(f));
  Array kids;
  // Numbers 1 to 3 are taken by the catalog, the page tree and the font. Each page then uses three
  // in a row, so page 0 has 4, 5 and 6 and the last page ends at 6003.
  uint32_t next = 4;
  for (int i = 0; i < kPages; ++i) {
    std::string content = "BT /F1 10 Tf 72 760 Td 12 TL\n";
    for (int line = 0; line < 40; ++line) {
      content += "(Line " + std::to_string(line) + " of page " + std::to_string(i + 1) +
                 ": the quick brown fox jumps over the lazy dog) Tj T*\n";
    }
    content += "ET\n0.5 0.5 0.5 rg 72 72 468 20 re f\n";
    veskar::Stream s;
    s.data = std::move(content);
    // The length is read from the stream's own data, since the content string has already been
    // moved from.
    s.dict.set("Length", Object::integer(static_cast<int64_t>(s.data.size())));
    ObjectId cid{next++, 0}, aid{next++, 0}, pid{next++, 0};
    doc.set(cid, Object(std::move(s)));
    Dictionary annot;
    annot.set("Type", Object::name("Annot"));
    annot.set("Subtype", Object::name("Link"));
    // Mixes real and integer numbers, so the loaders meet both kinds in one array.
    annot.set("Rect",
              Object(Array{Object::real(72.5f), Object::real(700.25f), Object::integer(200), Object::integer(712)}));
    annot.set("Border", Object(Array{Object::integer(0), Object::integer(0), Object::integer(0)}));
    annot.set("Contents", Object::string("note " + std::to_string(i)));
    doc.set(aid, Object(std::move(annot)));
    Dictionary font_map;
    font_map.set("F1", Object(font));
    Dictionary res;
    res.set("Font", Object(std::move(font_map)));
    res.set("ProcSet", Object(Array{Object::name("PDF"), Object::name("Text")}));
    Dictionary page;
    page.set("Type", Object::name("Page"));
    // The page tree object is stored only after the loop, once its kids are known. A reference
    // needs just the object number, so pages can point to it already.
    page.set("Parent", Object(pages));
    page.set("MediaBox",
             Object(Array{Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792)}));
    page.set("Contents", Object(cid));
    page.set("Resources", Object(std::move(res)));
    page.set("Annots", Object(Array{Object(aid)}));
    doc.set(pid, Object(std::move(page)));
    kids.push_back(Object(pid));
  }
  Dictionary pages_dict;
  pages_dict.set("Type", Object::name("Pages"));
  pages_dict.set("Kids", Object(std::move(kids)));
  pages_dict.set("Count", Object::integer(kPages));
  doc.set(pages, Object(std::move(pages_dict)));
  Dictionary cat;
  cat.set("Type", Object::name("Catalog"));
  cat.set("Pages", Object(pages));
  doc.set(catalog, Object(std::move(cat)));
  doc.trailer_mut().set("Root", Object(catalog));
  return veskar::save_document(doc).value();
}

std::string make_object_stream_file(const std::string& classic) {
  QPDF q;
  // libqpdf reads from the caller's buffer instead of copying it, so the classic string must
  // outlive this object. The first argument is only a label for messages.
  q.processMemoryFile("classic", classic.data(), classic.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_generate);
  // Leaves the page contents uncompressed, as in the classic file, so inflating them does not
  // enter the comparison.
  w.setCompressStreams(false);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

const std::string& corpus(int which) {
  // The order of these two statics matters, as the second is made from the first. Both are built
  // on the first call, whichever is asked for.
  static const std::string classic = make_classic_file();
  static const std::string packed = make_object_stream_file(classic);
  return which == 0 ? classic : packed;
}

// Counts the object itself plus the values nested in it; dictionary keys are not counted. A link
// annotation from the generator gives 13: itself, three simple values, 5 for the four-number
// rectangle and 4 for the three-number border.
size_t walk_ours(const Object& o) {
  size_t n = 1;
  if (const Array* a = o.as_array()) {
    for (const Object& e : *a) n += walk_ours(e);
  } else if (const Dictionary* d = o.dict_of()) {
    for (const auto& e : d->entries()) n += walk_ours(e.value);
  }
  return n;
}

size_t walk_qpdf(QPDFObjectHandle o, bool top) {
  size_t n = 1;
  // A nested reference counts as one node and is not followed; otherwise the loop between a page's
  // parent and the tree's kids would recurse without end. The top flag exempts the objects handed
  // in by the caller, which are themselves indirect.
  if (!top && o.isIndirect()) return n;
  if (o.isArray()) {
    for (auto& e : o.getArrayAsVector()) n += walk_qpdf(e, false);
  } else if (o.isDictionary() || o.isStream()) {
    QPDFObjectHandle d = o.isStream() ? o.getDict() : o;
    for (auto& [k, v] : d.getDictAsMap()) n += walk_qpdf(v, false);
    // Asking for the raw data makes libqpdf fetch the stream bytes. The extra node for non-empty
    // data makes the count depend on that result.
    if (o.isStream()) n += o.getRawStreamData()->getSize() > 0 ? 1 : 0;
  }
  return n;
}

void report(benchmark::State& state, const std::string& bytes, size_t peak, size_t nodes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_Veskar_LoadWalk(benchmark::State& state) {
  const std::string& bytes = corpus(static_cast<int>(state.range(0)));
  size_t peak = 0, nodes = 0;
  for (auto _ : state) {
    const veskar_bench::HeapPeak heap;
    auto doc = veskar::Document::load(bytes);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().text().c_str());
      // Returns before the report, so a failed load leaves no throughput or node figures behind.
      return;
    }
    nodes = 0;
    for (const auto& [id, obj] : doc->objects()) nodes += walk_ours(obj);
    benchmark::DoNotOptimize(nodes);
    // Read while the document is still alive, after the walk, so whatever the walk allocates is
    // included.
    peak = std::max(peak, heap.added());
  }
  report(state, bytes, peak, nodes);
}

void BM_Qpdf_LoadWalk(benchmark::State& state) {
  const std::string& bytes = corpus(static_cast<int>(state.range(0)));
  size_t peak = 0, nodes = 0;
  for (auto _ : state) {
    const veskar_bench::HeapPeak heap;
    QPDF q;
    // Set before the input is processed, because parsing can already raise warnings.
    q.setSuppressWarnings(true);
    q.processMemoryFile("bench", bytes.data(), bytes.size());
    nodes = 0;
    for (auto& oh : q.getAllObjects()) nodes += walk_qpdf(oh, true);
    benchmark::DoNotOptimize(nodes);
    peak = std::max(peak, heap.added());
  }
  report(state, bytes, peak, nodes);
}

// Argument 0: classic cross-reference table; 1: object streams.
BENCHMARK(BM_Veskar_LoadWalk)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Uses the same arguments and repetitions as the benchmark above, so the rows of the two libraries
// pair up for each file form.
BENCHMARK(BM_Qpdf_LoadWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
