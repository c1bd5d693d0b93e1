// The expansion measured before normalisation: every layer it can undo,
// one budget for all streams, the file's own cross-reference data or, where
// that fails, the objects found in the bytes with the newest winning.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture_pdf.hpp"
#include "qpdf_test_support.hpp"
#include "veskar/qpdf/expansion.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar::testing {
namespace {

std::string hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// doc: a catalog and the given stream objects from number 4 on, each
// "<< entries >>" with its data.
std::string doc(const std::vector<std::pair<std::string, std::string>>& streams, bool good_xref = true) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  int num = 4;
  for (const auto& [entries, data] : streams) pdf.stream(num++, entries, data);
  pdf.xref_table().trailer().startxref(good_xref ? 0 : 3);
  return pdf.str();
}

// run_deflated returns |head| followed by |n| bytes |fill| in zlib form
// without holding them.
std::string run_deflated(std::string_view head, size_t n, char fill) {
  const std::string block(size_t{1} << 20, fill);
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  z.avail_in = static_cast<uInt>(head.size());
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && n > 0) {
      const size_t take = std::min(n, block.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      z.avail_in = static_cast<uInt>(take);
      n -= take;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, n == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  deflateEnd(&z);
  return out;
}

// zeros_deflated returns |n| zero bytes in zlib form without holding them.
std::string zeros_deflated(size_t n) { return run_deflated({}, n, '\0'); }

// lzw_encode returns |data| in LZW form as a reader with |early| change
// (the default) or without it reads it back, clearing the table before it
// fills.
std::string lzw_encode(std::string_view data, bool early = true) {
  std::vector<int> table(4096 * 256, -1);
  std::string out;
  uint32_t acc = 0;
  int held = 0;
  int read_size = 258;  // the reader's table size when it reads the next code
  int codes = 0;        // codes since the last clear
  int next = 258;
  auto width = [&] {
    if (codes == 0) return 9;
    const int s = read_size + (early ? 1 : 0);
    return s >= 2048 ? 12 : s >= 1024 ? 11 : s >= 512 ? 10 : 9;
  };
  auto bits = [&](int code, int w) {
    acc = (acc << w) | static_cast<uint32_t>(code);
    held += w;
    while (held >= 8) {
      out += static_cast<char>((acc >> (held - 8)) & 0xff);
      held -= 8;
    }
  };
  auto code = [&](int c) {
    bits(c, width());
    if (codes > 0 && read_size < 4096) ++read_size;
    ++codes;
  };
  auto clear = [&] {
    bits(256, width());
    std::fill(table.begin(), table.end(), -1);
    next = read_size = 258;
    codes = 0;
  };
  clear();
  int w = -1;
  for (const unsigned char c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    if (const int k = table[static_cast<size_t>(w) * 256 + c]; k >= 0) {
      w = k;
      continue;
    }
    code(w);
    table[static_cast<size_t>(w) * 256 + c] = next++;
    w = c;
    if (next == 4000) clear();
  }
  if (w >= 0) code(w);
  bits(257, width());
  if (held > 0) out += static_cast<char>((acc << (8 - held)) & 0xff);
  return out;
}

// jpeg_head returns the start of a baseline JPEG whose frame header gives
// |width| x |height| and |components|, after an APP0 segment; no scan data.
std::string jpeg_head(int width, int height, int components) {
  std::string j = "\xFF\xD8\xFF\xE0";
  j += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  j += std::string("\xFF\xC0\x00", 3) + static_cast<char>(8 + 3 * components) + '\x08';
  for (const int v : {height, width}) j += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
  j += static_cast<char>(components);
  for (int c = 1; c <= components; ++c) j += std::string{static_cast<char>(c), '\x11', '\x00'};
  return j;
}

// page_doc: one page and the stream "<< entries >>" with |data|, which the
// catalog names (so qpdf writes it out, and as it decodes, not as page
// content it would normalise).
std::string page_doc(std::string_view entries, std::string_view data) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 4 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .stream(4, entries, data)
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// packed_filter_doc: a stream whose /Filter (object 3) lies in object
// stream 5, found through a cross-reference stream.
std::string packed_filter_doc(std::string_view filters, std::string_view data) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.packed(3, filters).object_stream(5);
  pdf.object_header(4).raw("<< /Filter 3 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                           std::string(data) + "\nendstream\nendobj\n");
  pdf.xref_stream(6).startxref();
  return pdf.str();
}

// padded_object_stream_doc: the catalog names object 4, which lies in
// object stream 5 followed by |padding| spaces, so that reading any object
// of it decodes them all.
std::string padded_object_stream_doc(size_t padding) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 4 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  const std::string data = run_deflated("4 0 << /Type /Annot >>", padding, ' ');
  pdf.object_header(5).raw("<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " +
                           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n");
  // The cross-reference stream by hand: the builder lists packed objects
  // only of object streams it wrote itself.
  const size_t xref_at = pdf.size();
  std::string rows;
  const auto row = [&rows](int type, uint64_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xff);
    rows += static_cast<char>(field3);
  };
  row(0, 0, 255);
  for (const int num : {1, 2, 3}) row(1, *pdf.offset_of(num), 0);
  row(2, 5, 0);
  row(1, *pdf.offset_of(5), 0);
  row(1, xref_at, 0);
  pdf.raw("6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 1] /Root 1 0 R /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
  return pdf.str();
}

template <class T>
std::optional<EngineError> error_of(Result<T, EngineError> r) {
  if (r.ok()) return std::nullopt;
  return r.take_error();
}

StreamExpansion measure(const std::string& file, uint64_t cap) {
  return measure_stream_expansion({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, cap);
}

TEST(StreamExpansion, EveryLayerUndoneAgainstOneBudget) {
  const std::string zeros(100'000, '\0');
  struct Case {
    const char* name;
    std::string file;
    uint64_t decoded;
  };
  std::string rl;  // ten runs of 128 'x', then the end mark
  for (int i = 0; i < 10; ++i) rl += "\x81x";
  rl += '\x80';
  const Case cases[] = {
      {"plain and flate add up", doc({{"", std::string(100, 'p')}, {"/Filter /FlateDecode", flate_compress(zeros)}}),
       100'100},
      {"nested flate layers", doc({{"/Filter [/FlateDecode /Fl]", flate_compress(flate_compress(zeros))}}), 100'000},
      {"hex before flate", doc({{"/Filter [/ASCIIHexDecode /FlateDecode]", hex(flate_compress(zeros))}}), 100'000},
      {"ascii85 and run length", doc({{"/Filter /A85", "z z~>"}, {"/Filter /RunLengthDecode", rl}}), 8 + 1280},
      {"a filter it cannot undo counts its input",
       doc({{"/Filter [/FlateDecode /JBIG2Decode /FlateDecode]", flate_compress(std::string(300, 'a'))}}), 300},
      {"lzw before flate", doc({{"/Filter [/LZWDecode /FlateDecode]", lzw_encode(flate_compress(zeros))}}), 100'000},
      {"lzw without early change",
       doc({{"/Filter /LZW /DecodeParms << /EarlyChange 0 >>", lzw_encode(std::string(70'000, 'w') + "xyz", false)}}),
       70'003},
      {"a jpeg by its frame header", doc({{"/Filter /DCTDecode", jpeg_head(200, 300, 3)}}), 180'000},
      {"a jpeg by its dictionary when that says more",
       doc({{"/Filter [/FlateDecode /DCTDecode] /Width 500 /Height 400 /ColorSpace /DeviceGray",
             flate_compress(jpeg_head(10, 10, 1))}}),
       200'000},
      {"a wrong length is found by its endstream", doc({{"/Filter /FlateDecode /Length 5", flate_compress(zeros)}}),
       100'000},
      {"found in the bytes when the chain is unreadable", doc({{"/Filter /FlateDecode", flate_compress(zeros)}}, false),
       100'000},
      // qpdf passes a crypt filter's data on in a file that is not encrypted.
      {"a crypt filter passes its data on",
       doc({{"/Filter [/Crypt /FlateDecode /Fl] /DecodeParms [<< /Name /Identity >> null null]",
             flate_compress(flate_compress(zeros))}}),
       100'000},
  };
  for (const Case& c : cases) {
    const StreamExpansion m = measure(c.file, 1'000'000);
    EXPECT_EQ(m.decoded, c.decoded) << c.name;
    EXPECT_FALSE(m.over_cap) << c.name;
  }
  // One budget for every stream: two streams each under the cap pass it
  // together, and measuring stops there.
  const std::string two = doc({{"/Filter /FlateDecode", flate_compress(zeros)},
                               {"", std::string(1000, 'q')},
                               {"/Filter /FlateDecode", flate_compress(zeros)}});
  const StreamExpansion over = measure(two, 150'000);
  EXPECT_TRUE(over.over_cap);
  EXPECT_GT(over.decoded, 150'000u);
  EXPECT_EQ(over.streams, 3u);
  EXPECT_FALSE(measure(two, 201'000).over_cap);
}

TEST(StreamExpansion, NewestRevisionCountsOnceWhicheverWayFound) {
  // Object 4 is a large stream in the first revision and a small one in the
  // second: the cross-reference data lists only the newest, and a scan of
  // the bytes lets the later definition win the same way.
  const std::string big = flate_compress(std::string(500'000, '\0'));
  for (const bool readable : {true, false}) {
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    pdf.stream(4, "/Filter /FlateDecode", big);
    pdf.xref_table().trailer();
    pdf.stream(4, "", "small");
    pdf.xref_table().trailer().startxref(readable ? 0 : 2);
    const StreamExpansion m = measure(pdf.str(), 100'000);
    EXPECT_EQ(m.from_xref, readable);
    EXPECT_EQ(m.decoded, 5u) << readable;
    EXPECT_FALSE(m.over_cap);
  }
}

TEST(StreamExpansion, IndirectLengthAndSharedFilter) {
  // A /Length given by reference, and a /Filter array that many streams
  // share through one reference.
  const std::string data = flate_compress(std::string(4000, 'd'));
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.object(3, "[/FlateDecode]");
  pdf.object(4, std::to_string(data.size()));
  for (int n = 10; n < 60; ++n) {
    pdf.object_header(n).raw("<< /Filter 3 0 R /Length 4 0 R >>\nstream\n" + data + "\nendstream\nendobj\n");
  }
  pdf.xref_table().trailer().startxref();
  const StreamExpansion m = measure(pdf.str(), 1'000'000);
  EXPECT_TRUE(m.from_xref);
  EXPECT_EQ(m.streams, 50u);
  EXPECT_EQ(m.decoded, 50u * 4000u);
}

TEST(StreamExpansion, FiltersInObjectStreamsAndTheLayerLimit) {
  const std::string zeros(100'000, '\0');
  // The filter array lies in an object stream: both layers are undone (the
  // object and cross-reference streams add their own few bytes).
  const StreamExpansion packed =
      measure(packed_filter_doc("[/FlateDecode /FlateDecode]", flate_compress(flate_compress(zeros))), 1'000'000);
  EXPECT_TRUE(packed.from_xref);
  EXPECT_GE(packed.decoded, 100'000u);
  EXPECT_LT(packed.decoded, 101'000u);
  // Found the same way when the cross-reference data is unreadable.
  std::string broken = packed_filter_doc("[/FlateDecode /FlateDecode]", flate_compress(flate_compress(zeros)));
  broken.replace(broken.rfind("startxref") + 10, 1, "9");
  const StreamExpansion scanned = measure(broken, 1'000'000);
  EXPECT_FALSE(scanned.from_xref);
  EXPECT_GE(scanned.decoded, 100'000u);

  // Sixteen layers are undone; a seventeenth stops the measuring.
  for (const size_t n : {16, 17}) {
    std::string data = "x";
    std::string filters;
    for (size_t i = 0; i < n; ++i) {
      data = flate_compress(data);
      filters += "/Fl ";
    }
    const StreamExpansion m = measure(doc({{"/Filter [" + filters + "]", data}}), 1'000'000);
    EXPECT_EQ(m.too_many_layers, n > 16) << n;
    EXPECT_EQ(m.decoded, n > 16 ? 0u : 1u) << n;
  }
}

// A filter the measuring cannot read (a reference to nothing, or into an
// object stream too large to read) may be one qpdf reads: the stream could
// decode to anything, so the budget counts as spent.
TEST(StreamExpansion, UnreadableFilterSpendsTheBudget) {
  const std::string data = flate_compress(std::string(1000, 'u'));
  for (const char* filter : {"/Filter 99 0 R", "/Filter [/FlateDecode 98 0 R]"}) {
    const StreamExpansion m = measure(doc({{filter, data}}), 1'000'000);
    EXPECT_TRUE(m.over_cap) << filter;
  }
  // The refusal names the expansion.
  const std::string file = doc({{"/Filter 99 0 R", data}});
  EXPECT_EQ(error_of(check_stream_expansion({reinterpret_cast<const uint8_t*>(file.data()), file.size()})),
            expansion_refusal());
}

// A JPEG is charged by its size whatever its scans, and one of more scans
// than a decoder is allowed to make passes over is refused.
TEST(StreamExpansion, JpegOfTooManyScansRefused) {
  const auto progressive = [](size_t scans) {
    std::string j = jpeg_head(64, 64, 1);
    for (size_t i = 0; i < scans; ++i) {
      j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
      j += std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);  // a stuffed zero and a restart marker
    }
    return doc({{"/Filter /DCTDecode", j + "\xFF\xD9"}});
  };
  const StreamExpansion within = measure(progressive(kMaxJpegScans), 1'000'000);
  EXPECT_FALSE(within.too_many_scans);
  EXPECT_EQ(within.decoded, 64u * 64u);
  const std::string over = progressive(kMaxJpegScans + 1);
  EXPECT_TRUE(measure(over, 1'000'000).too_many_scans);
  EXPECT_FALSE(measure(over, 1'000'000).over_cap);
  EXPECT_EQ(error_of(check_stream_expansion({reinterpret_cast<const uint8_t*>(over.data()), over.size()})),
            scans_refusal());
  EXPECT_EQ(scans_refusal().message,
            "an image of this document is stored in more than 500 scans, so it cannot be "
            "redacted safely");
}

// LZW of data with long repeats and of varied data, through table clears
// and every code width, comes back at its length.
TEST(StreamExpansion, LzwThroughEveryCodeWidth) {
  std::string varied;
  uint32_t x = 12345;
  for (int i = 0; i < 200'000; ++i) {
    x = x * 1103515245 + 12345;
    varied += static_cast<char>((x >> 16) % 7 == 0 ? 'a' : (x >> 20));
  }
  testing_qpdf::StubDir dir;
  for (const bool early : {true, false}) {
    const std::string entries = early ? "/Filter /LZWDecode" : "/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>";
    const std::string file = page_doc(entries, lzw_encode(varied, early));
    const StreamExpansion m = measure(file, 1'000'000);
    EXPECT_EQ(m.decoded, varied.size()) << early;
    // qpdf reads the same encoding back to the same bytes.
    auto normalised = qpdf_qdf(QpdfConfig{"qpdf", true}, dir.file("lzw.pdf", file));
    ASSERT_TRUE(normalised.ok()) << normalised.error().message;
    EXPECT_NE(std::string(normalised->begin(), normalised->end()).find(varied), std::string::npos) << early;
  }
}

// Bombs made here, each refused by the measuring with its sentence; qpdf
// itself, which starts beside the measuring when a thread allows and is
// ended by the refusal, could not have passed its memory bound (the
// kernel's own account of every process this program started and reaped).
TEST(StreamExpansion, BombsAreRefusedByTheMeasuring) {
  const size_t big = size_t{600} << 20;
  const std::string expands =
      "this document expands too much when its compressed streams are decoded (more than 512 MiB), so it cannot be "
      "redacted safely";
  const std::string layered =
      "a stream of this document is encoded in more than 16 layers, so it cannot be redacted safely";
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "/AHx ";
  struct Case {
    const char* name;
    std::string file;
    std::string sentence;
  } cases[] = {
      {"a filter array in an object stream",
       packed_filter_doc("[/FlateDecode /FlateDecode]", flate_compress(zeros_deflated(big))), expands},
      {"seventeen layers", doc({{"/Filter [" + seventeen + "]", "78>"}}), layered},
      {"lzw before flate", doc({{"/Filter [/LZWDecode /FlateDecode]", lzw_encode(zeros_deflated(big))}}), expands},
      {"a large jpeg", doc({{"/Subtype /Image /Filter /DCTDecode", jpeg_head(15000, 15000, 3)}}), expands},
  };
  testing_qpdf::StubDir dir;
  const QpdfConfig qpdf{"qpdf", true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), size_t{2} << 20);
    const std::string path = dir.file("bomb.pdf", c.file);
    auto r = qpdf_qdf_checked(qpdf, path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::qpdf(c.sentence));
  }
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LE(static_cast<uint64_t>(children.ru_maxrss) * 1024, kQpdfMemoryBound);
}

// The measuring's refusal comes first whatever qpdf does beside it, and
// ends a run still going; on one thread qpdf never starts.
TEST(StreamExpansion, ARefusalComesFirstAndEndsTheRunBesideIt) {
  testing_qpdf::StubDir dir;
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "/AHx ";
  const std::string layered = dir.file("layered.pdf", doc({{"/Filter [" + seventeen + "]", "78>"}}));
  const std::string started = dir.path("started");
  const std::string mark = "echo >> '" + started + "'\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"still going", mark + "sleep 600"},
      {"failing at once", mark + "echo 'not a PDF' >&2; exit 2"},
      {"a copy written", mark + "eval out=\\${$#}\nprintf '%%PDF-1.7' > \"$out\""},
  };
  testing_qpdf::EnvGuard threads_guard("VESKAR_THREADS");
  int made = 0;
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
      setenv("VESKAR_THREADS", threads, 1);
      std::remove(started.c_str());
      const std::string program = dir.stub("qpdf-beside-" + std::to_string(++made), c.body);
      auto r = qpdf_qdf_checked(QpdfConfig{program, false}, layered);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), layers_refusal());
      if (std::string(threads) == "1") EXPECT_EQ(testing_qpdf::read_text(started), "");
      EXPECT_EQ(testing_qpdf::live_processes_with(program), 0);
    }
  }
}

// A file the measuring lets through still ends at qpdf's memory bound: a
// stream that decodes to 300 MiB passes the 512 MiB cap, and qpdf, which
// holds a stream several times over while writing it, runs into a bound
// set low, with the sentence saying so, and no process of the run grew past
// the bound. Every run that reads what qpdf decodes says so, the ones where
// qpdf would only warn and go on without the stream included: a normalised
// copy with the stream left encoded, or a description without the objects
// of an object stream, would otherwise read as complete.
TEST(StreamExpansion, QpdfStopsAtItsMemoryBound) {
  testing_qpdf::StubDir dir;
  const std::string wide = dir.file("wide.pdf", page_doc("/Filter /FlateDecode", zeros_deflated(size_t{300} << 20)));
  const std::string packed = dir.file("packed.pdf", padded_object_stream_doc(size_t{300} << 20));
  const uint64_t bound = uint64_t{256} << 20;
  const QpdfConfig qpdf{"qpdf", true, bound};
  struct Case {
    const char* name;
    std::function<std::optional<EngineError>()> run;
  } cases[] = {
      {"checked normalisation", [&] { return error_of(qpdf_qdf_checked(qpdf, wide)); }},
      {"normalisation", [&] { return error_of(qpdf_qdf(qpdf, wide)); }},
      {"description", [&] { return error_of(qpdf_describe(qpdf, packed)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
    const std::optional<EngineError> error = c.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, EngineError::qpdf(kQpdfMemoryRefusal));
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
    // A child is forked from this process and counts its resident pages until
    // it execs: in a batch of tests this process may already hold more than
    // the bound, which says nothing of qpdf.
    rusage self{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &self), 0);
    EXPECT_LE(static_cast<uint64_t>(after.ru_maxrss) * 1024,
              std::max({static_cast<uint64_t>(before.ru_maxrss) * 1024, static_cast<uint64_t>(self.ru_maxrss) * 1024,
                        bound}));
  }
}

}  // namespace
}  // namespace veskar::testing
