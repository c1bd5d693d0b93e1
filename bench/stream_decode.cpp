// The stream decoder against zlib alone, in the same run: Flate without a
// predictor (content-stream-like text), with PNG row predictors and with the
// TIFF predictor (image-like rows). Throughput is counted in decoded bytes;
// the decoder should add little over the bare inflation.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>

#include "veskar/pdf/inflate.hpp"

namespace {

// Three compressed inputs are built from fixed random seeds, then the same bytes are timed through
// zlib's uncompress and through decode_stream. Both benchmarks fetch their input by index before
// the timing loop, so generating and compressing it is never timed. Both also count throughput
// from the same decoded size, which makes their rates directly comparable. The cap of 256 MiB is
// far above the largest decoded input, 16 MiB.
constexpr size_t kCap = size_t{256} << 20;

std::string compress(const std::string& data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  // compressBound gives the worst-case size. compress2 takes len as the capacity and overwrites it
  // with the bytes written, hence the later resize.
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::abort();
  }
  out.resize(len);
  return out;
}

// content_like returns |size| bytes of page-content-like text.
std::string content_like(size_t size) {
  std::mt19937 rng(7);
  std::string out;
  // The last pass starts at size - 1 at most and adds at most 65 bytes (43 and 22), so size + 64
  // avoids reallocation.
  out.reserve(size + 64);
  while (out.size() < size) {
    out += "BT /F1 " + std::to_string(rng() % 24 + 6) + " Tf " + std::to_string(rng() % 600) + " " +
           std::to_string(rng() % 800) + " Td (Text " + std::to_string(rng() % 100000) + ") Tj ET\n";
    out += std::to_string(rng() % 600) + " " + std::to_string(rng() % 800) + " m " + std::to_string(rng() % 600) + " " +
           std::to_string(rng() % 800) + " l S\n";
  }
  out.resize(size);
  return out;
}

// Image-like rows: 3 colors of 8 bits, 1,024 columns; smooth gradients with
// noise, as scanned pages are.
constexpr size_t kColumns = 1024, kColors = 3, kRow = kColumns * kColors;

std::string image_like(size_t rows) {
  std::mt19937 rng(11);
  std::string out(rows * kRow, '\0');
  for (size_t r = 0; r < rows; ++r) {
    // i / 3 is the column, so a pixel's three colors share the gradient but differ in noise.
    // Values wrap at 256: row 2047, column 1023 gives 767 plus noise.
    for (size_t i = 0; i < kRow; ++i) out[r * kRow + i] = static_cast<char>((r + i / 3) / 4 + rng() % 6);
  }
  return out;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For 10, 20, 12 the
// estimate is 18, the distances are 8, 2 and 6, and the result is 20.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// png_rows encodes |raw| with the PNG filters Sub, Up, Average and Paeth in
// turn, one filter-type byte before each row.
std::string png_rows(const std::string& raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::string out;
  const size_t rows = raw.size() / kRow;
  for (size_t r = 0; r < rows; ++r) {
    const int type = static_cast<int>(r % 4) + 1;
    out.push_back(static_cast<char>(type));
    for (size_t i = 0; i < kRow; ++i) {
      // Neighbours come from the unfiltered bytes, one whole pixel back for the same color; those
      // outside the image count as 0.
      const int a = i >= kColors ? p[r * kRow + i - kColors] : 0;
      const int b = r > 0 ? p[(r - 1) * kRow + i] : 0;
      const int c = (r > 0 && i >= kColors) ? p[(r - 1) * kRow + i - kColors] : 0;
      const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
      // Only the low byte is kept, as decoding adds modulo 256: 3 - 5 is stored as 254.
      out.push_back(static_cast<char>(p[r * kRow + i] - pred));
    }
  }
  return out;
}

// Subtracts the same color of the pixel to the left, leaving each row's first pixel as it is. No
// type byte is added, so the length is unchanged; |raw| must hold whole rows.
std::string tiff_rows(const std::string& raw) {
  std::string out = raw;
  for (size_t start = 0; start < raw.size(); start += kRow) {
    for (size_t i = start + kColors; i < start + kRow; ++i) out[i] = static_cast<char>(raw[i] - raw[i - kColors]);
  }
  return out;
}

struct Input {
  veskar::Stream stream;
  size_t decoded_size;
};

Input make_input(int kind) {
  Input in;
  veskar::Dictionary& d = in.stream.dict;
  d.set("Filter", veskar::Object::name("FlateDecode"));
  if (kind == 0) {
    const std::string plain = content_like(size_t{16} << 20);
    in.stream.data = compress(plain);
    in.decoded_size = plain.size();
    return in;
  }
  const std::string raw = image_like(2048);
  veskar::Dictionary parms;
  parms.set("Predictor", veskar::Object::integer(kind == 1 ? 15 : 2));
  parms.set("Colors", veskar::Object::integer(kColors));
  parms.set("Columns", veskar::Object::integer(kColumns));
  d.set("DecodeParms", veskar::Object(parms));
  in.stream.data = compress(kind == 1 ? png_rows(raw) : tiff_rows(raw));
  in.decoded_size = raw.size();
  return in;
}

const Input& input(int kind) {
  // All three are built on the first call and live until exit, so returned references stay valid.
  // |kind| must be 0 to 2.
  static const Input inputs[] = {make_input(0), make_input(1), make_input(2)};
  return inputs[kind];
}

// Argument: 0 content text without a predictor, 1 PNG rows, 2 TIFF rows.
void BM_ZlibAlone(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  // The inflated size, predictor bytes included.
  const size_t inflated = state.range(0) == 1 ? in.decoded_size + in.decoded_size / kRow : in.decoded_size;
  // uncompress fails if the buffer is too small: PNG rows need 6,291,456 + 2,048 bytes, one filter
  // byte per row.
  std::string out(inflated, '\0');
  for (auto _ : state) {
    uLongf len = static_cast<uLongf>(out.size());
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.stream.data.data()),
                   static_cast<uLong>(in.stream.data.size()));
    if (rc != Z_OK) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.decoded_size));
}
BENCHMARK(BM_ZlibAlone)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_DecodeStream(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const veskar::Document doc;
  for (auto _ : state) {
    // The result is created and destroyed in each iteration, so its allocation is timed, whereas
    // BM_ZlibAlone reuses one buffer.
    veskar::DecodedStream got = veskar::decode_stream(doc, in.stream, kCap);
    if (got.status != veskar::DecodeStatus::Complete || got.data.size() != in.decoded_size) {
      state.SkipWithError("decode_stream did not decode in full");
    }
    benchmark::DoNotOptimize(got.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.decoded_size));
}
BENCHMARK(BM_DecodeStream)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
