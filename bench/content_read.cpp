// Content parsing throughput: the content streams of a 300-page text
// document made by Ghostscript and normalised by qpdf (--qdf: content
// uncompressed and rewritten one operation a line), read the way every
// consumer reads page content.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "text_corpus.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/pdf/document.hpp"

namespace {

using veskar::ContentEntry;
using veskar::DecodedStream;
using veskar::DecodeStatus;
using veskar::ObjectId;

// RawStreams: the document's content streams as stored; qpdf's --qdf output
// leaves them without filters, and any filtered stream counts as Encoded.
struct RawStreams {
  using Id = ObjectId;
  const veskar::Document* doc = nullptr;
  // A stored null is told apart first, so it gives NullObject; an id that find does not know, or
  // whose object is no stream, ends as NotStream.
  ContentEntry entry(ObjectId id) const {
    const veskar::Object* raw = doc->find(id);
    if (raw != nullptr && raw->is_null()) return ContentEntry::NullObject;
    auto got = doc->get(id);
    return got.ok() && got.value()->as_stream() != nullptr ? ContentEntry::Stream : ContentEntry::NotStream;
  }
  // Call this only for an id that entry() reports as Stream: neither the lookup nor the stream
  // pointer is checked here. Data of exactly |cap| bytes is still Complete; one byte more is cut
  // to |cap| and marked Incomplete.
  DecodedStream decode(ObjectId id, size_t cap) const {
    const veskar::Stream* s = doc->get(id).value()->as_stream();
    if (s->dict.has("Filter")) return DecodedStream{std::string(), DecodeStatus::Encoded};
    if (s->data.size() > cap) return DecodedStream{s->data.substr(0, cap), DecodeStatus::Incomplete};
    return DecodedStream{s->data, DecodeStatus::Complete};
  }
};

// |error| must stay the first member, since the failure returns fill it by position as
// Corpus{message}. When it is not empty, the other members are left at their defaults.
struct Corpus {
  std::string error;
  veskar::Document doc;
  std::vector<std::vector<ObjectId>> pages;
  size_t bytes = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    auto doc = bench_corpus::text_document({"/Helvetica", "/Times-Roman", "/Courier"}, true,
                                           {"--qdf", "--object-streams=disable"});
    if (!doc.ok()) return Corpus{doc.error()};
    out.doc = std::move(doc).value();
    auto pages = out.doc.page_ids();
    if (!pages.ok()) return Corpus{"pages: " + pages.error().text()};
    // |streams| points into the local |out|, so it is used only while building; the benchmark
    // makes its own over the finished corpus.
    RawStreams streams{&out.doc};
    for (ObjectId page : *pages) {
      auto ids = out.doc.page_contents(page);
      if (!ids.ok()) return Corpus{"contents: " + ids.error().text()};
      // Joining each page once here proves that it reads in full and gives the byte count the
      // throughput is based on.
      DecodedStream joined = veskar::concat_page_content(streams, std::span<const ObjectId>(*ids));
      if (joined.status != DecodeStatus::Complete) return Corpus{"a page's content is not stored uncompressed"};
      out.bytes += joined.data.size();
      out.pages.push_back(std::move(ids).value());
    }
    return out;
  }();
  return c;
}

void BM_PageContentOps(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  RawStreams streams{&c.doc};
  const veskar::ModelContentDecoder decoder;
  // Summed over all iterations, unlike |bytes|, which covers one pass: 10 iterations of 300 pages
  // divide it by 3,000 for the per-page figure.
  size_t ops = 0;
  for (auto _ : state) {
    for (const auto& ids : c.pages) {
      auto read = veskar::page_content_ops(decoder, streams, std::span<const ObjectId>(ids));
      // std::get throws if the result holds another alternative, so a page that was not parsed
      // cannot pass as one with few operations.
      ops += std::get<veskar::ContentParsed<veskar::ContentOp>>(read).operations.size();
      benchmark::DoNotOptimize(read);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(c.bytes) * state.iterations());
  state.counters["pages"] = static_cast<double>(c.pages.size());
  state.counters["content_MiB"] = static_cast<double>(c.bytes) / (1 << 20);
  state.counters["ops_per_page"] = static_cast<double>(ops) / static_cast<double>(state.iterations() * c.pages.size());
}
BENCHMARK(BM_PageContentOps)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
