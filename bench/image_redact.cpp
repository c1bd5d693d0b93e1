// Image redaction at photo size: decoding a Flate RGB or a JPEG image, and
// the whole redact_image call (decode, paint one region, write samples back).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <string>

#include "veskar/content/image.hpp"
#include "veskar/pdf/flate.hpp"

namespace {

using namespace veskar;

// Times decoding and redacting of one synthetic 4000 by 3000 RGB image held in a one-object
// document. The pixels are generated once, encoded as both Flate and JPEG, and wrapped by
// image_doc, whose flag picks the encoding. Both benchmarks build their document before the timed
// loop, with argument 1 selecting JPEG and 0 Flate.
constexpr uint32_t kW = 4000, kH = 3000;

std::string samples() {
  std::string s(size_t{kW} * kH * 3, '\0');
  // The product repeats after 256 bytes; the quotient shifts it by one every 7919 bytes, so byte
  // 7919 is 245490 & 0xFF = 242.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + i / 7919) & 0xFF);
  return s;
}

std::string jpeg_of(const std::string& rgb) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The null buffer makes TurboJPEG allocate the output, hence tjFree below; pitch 0 means tightly
  // packed rows of 4000 * 3 bytes.
  tjCompress2(tj, reinterpret_cast<const unsigned char*>(rgb.data()), kW, 0, kH, TJPF_RGB, &buf, &size, TJSAMP_420, 85,
              0);
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// image_doc: a document holding only the image as object 1.
Document image_doc(bool jpeg) {
  // Function statics: the first call pays for both encodings, later calls reuse them.
  static const std::string raw = samples();
  static const std::string flate = *flate_encode(raw);
  static const std::string jpg = jpeg_of(raw);
  Stream s;
  s.dict.set("Subtype", Object::name("Image"));
  s.dict.set("Width", Object::integer(kW));
  s.dict.set("Height", Object::integer(kH));
  s.dict.set("ColorSpace", Object::name("DeviceRGB"));
  s.dict.set("BitsPerComponent", Object::integer(8));
  s.dict.set("Filter", Object::name(jpeg ? "DCTDecode" : "FlateDecode"));
  s.data = jpeg ? jpg : flate;
  Document doc;
  doc.set({1, 0}, Object(std::move(s)));
  return doc;
}

void BM_DecodeImage(benchmark::State& state) {
  const Document doc = image_doc(state.range(0) == 1);
  for (auto _ : state) {
    auto img = decode_image(doc, {1, 0});
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.SetLabel(state.range(0) == 1 ? "jpeg 4000x3000" : "flate rgb 4000x3000");
}

void BM_RedactImage(benchmark::State& state) {
  const Document source = image_doc(state.range(0) == 1);
  const ImageRegion region{0, {100, 100, 300, 200}};
  for (auto _ : state) {
    state.PauseTiming();
    // redact_image modifies its document, so an iteration starts from an unredacted copy, made
    // while the clock is stopped.
    Document doc = source;
    state.ResumeTiming();
    auto records = redact_image(doc, {1, 0}, "Im1", {400, 0, 0, 300, 0, 0}, {&region, 1});
    if (!records) state.SkipWithError(records.error().c_str());
    benchmark::DoNotOptimize(records);
  }
  state.SetLabel(state.range(0) == 1 ? "jpeg 4000x3000" : "flate rgb 4000x3000");
}

}  // namespace

BENCHMARK(BM_DecodeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RedactImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
