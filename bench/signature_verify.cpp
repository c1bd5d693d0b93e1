// Verifying the signature of large, often-updated signed PDFs: 500 pages,
// 31 content updates and the signature as the 32nd incremental update, so
// that every earlier revision is loaded and checked, qpdf describes the file
// once and the CMS digest runs over the whole file; and 16 MB files of 32 and 41
// earlier revisions. Reports the time of one verification and the peak heap it
// needs (C++ allocations counted by this executable's operator new; qpdf
// runs as a child process and OpenSSL allocates with malloc, neither is
// counted; heap_peak.hpp).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "heap_peak.hpp"
#include "test_pki.hpp"
#include "veskar/sign/pdf_signature.hpp"
#include "veskar/sign/placeholder.hpp"

namespace {

constexpr uint32_t kSigObject = 100000;
constexpr size_t kReserved = 8192;

std::string obj(uint32_t n, const std::string& body) { return std::to_string(n) + " 0 obj\n" + body + "\nendobj\n"; }

std::string stream(uint32_t n, const std::string& data) {
  return obj(n, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
}

// Appender writes objects and one classic table per revision.
struct Appender {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::pair<uint32_t, size_t>> rows;
  std::optional<size_t> prev;
  uint32_t size = 0;

  void add(uint32_t n, const std::string& text) {
    rows.emplace_back(n, out.size());
    out += text;
    size = std::max(size, n + 1);
  }
  void end_revision() {
    const size_t xref_at = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [n, at] : rows) {
      char row[40];
      std::snprintf(row, sizeof row, "%u 1\n%010zu 00000 n \n", n, at);
      out += row;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" +
           (prev ? " /Prev " + std::to_string(*prev) : std::string()) + " >>\nstartxref\n" + std::to_string(xref_at) +
           "\n%%EOF\n";
    rows.clear();
    prev = xref_at;
  }
};

std::string page_text(int page, int revision) {
  return "BT /F1 10 Tf 72 720 Td (Page " + std::to_string(page) + " revision " + std::to_string(revision) +
         ": the quick brown fox jumps over the lazy dog) Tj ET";
}

// make_signed_file: |pages| pages, |updates| incremental updates of eight
// page contents each, and the signature as the last update; |filler| bytes
// of an unreferenced stream in the first revision make the file large.
std::string make_signed_file(int pages, int updates, size_t filler) {
  Appender a;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  a.add(1, obj(1, "<< /Type /Catalog /Pages 2 0 R >>"));
  a.add(2, obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"));
  a.add(3, obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  if (filler > 0) {
    std::string data(filler, '\0');
    uint32_t x = 1;
    for (char& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    a.add(4, stream(4, data));
  }
  for (int i = 0; i < pages; ++i) {
    const uint32_t page = 10 + 2 * i;
    a.add(page, obj(page,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                    ">> /Contents " +
                        std::to_string(page + 1) + " 0 R >>"));
    a.add(page + 1, stream(page + 1, page_text(i, 0)));
  }
  a.end_revision();
  for (int r = 1; r <= updates; ++r) {
    for (int k = 0; k < 8; ++k) {
      const int page = (r * 13 + k * 61) % pages;
      a.add(11 + 2 * page, stream(11 + 2 * page, page_text(page, r)));
    }
    a.end_revision();
  }
  // The signature, as the last incremental update.
  std::string zeros(kReserved * 2, '0');
  a.add(kSigObject, obj(kSigObject,
                        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M "
                        "(D:20261214120000Z) /ByteRange [9999999999 9999999999 9999999999 9999999999] "
                        "/Contents <" +
                            zeros + "> >>"));
  a.add(kSigObject + 1, obj(kSigObject + 1,
                            "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /T "
                            "(Signature1) /V 100000 0 R /F 132 /P 10 0 R >>"));
  a.add(10, obj(10,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents 11 0 R /Annots [100001 0 R] >>"));
  a.add(1, obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [100001 0 R] /SigFlags 3 >> >>"));
  a.end_revision();

  std::string bytes = std::move(a.out);
  auto loc = veskar::locate_signature_placeholder(bytes, kSigObject, kReserved);
  if (!loc || !veskar::write_byte_range(bytes, *loc)) std::abort();
  auto [before, after] = veskar::signed_byte_slices(bytes, loc->contents_start, loc->contents_len);
  const std::string content = std::string(before) + std::string(after);

  auto key = veskar::testing::make_key(veskar::testing::KeyKind::P256);
  auto cert = veskar::testing::make_self_signed(key.get(), {});
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  CMS_ContentInfo* cms = CMS_sign(cert.get(), key.get(), nullptr, in, CMS_DETACHED | CMS_BINARY);
  unsigned char* der = nullptr;
  const int len = cms != nullptr ? i2d_CMS_ContentInfo(cms, &der) : 0;
  if (len <= 0) std::abort();
  if (!veskar::write_signature_contents(bytes, loc->contents_start, loc->contents_len,
                                        std::span<const uint8_t>(der, static_cast<size_t>(len)))) {
    std::abort();
  }
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return bytes;
}

// signature_bench_verify verifies |bytes| once per iteration: its time and
// the peak heap of one verification, which must end in a verified signature
// or, with |refusal|, in a report giving that sentence.
void signature_bench_verify(benchmark::State& state, const std::string& bytes, const char* refusal = nullptr) {
  const std::span<const uint8_t> pdf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  size_t peak = 0;
  for (auto _ : state) {
    const veskar_bench::HeapPeak heap;
    auto report = veskar::verify_pdf_signature(pdf);
    const bool expected = report.ok() && (refusal == nullptr ? report->content_verified
                                                             : !report->content_verified && !report->warnings.empty() &&
                                                                   report->warnings.back() == refusal);
    if (!expected) {
      state.SkipWithError(!report.ok()               ? report.error().c_str()
                          : report->warnings.empty() ? "verified where a refusal was expected"
                                                     : report->warnings.back().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->trusted);
    peak = std::max(peak, heap.added());
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}

void BM_VerifySignature500Pages32Updates(benchmark::State& state) {
  static const std::string bytes = make_signed_file(500, 31, 0);
  signature_bench_verify(state, bytes);
}
BENCHMARK(BM_VerifySignature500Pages32Updates)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 16 MB file with small updates after its first revision, each ending in
// its own %%EOF: 31 updates (32 earlier revisions, the most that are read, each
// from the one file and none held as a copy of it), and 40, refused as a
// file whose earlier revisions cannot all be read.
void BM_VerifySignature16MBRevisions(benchmark::State& state) {
  const int updates = static_cast<int>(state.range(0));
  static std::map<int, std::string> made;
  auto it = made.find(updates);
  if (it == made.end()) it = made.emplace(updates, make_signed_file(64, updates, size_t{16} << 20)).first;
  signature_bench_verify(state, it->second, updates > 31 ? veskar::kUnreadableSentence : nullptr);
}
BENCHMARK(BM_VerifySignature16MBRevisions)->Arg(31)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
