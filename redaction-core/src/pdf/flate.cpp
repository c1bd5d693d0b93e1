/*
 * Turns stream data into plain bytes and back with zlib. Reading goes through decode_model_stream,
 * which checks the filter, inflates under a size cap and then undoes PNG row prediction if the
 * parameters ask for it. Writing goes through compress_stream, which deflates the data and updates
 * the dictionary to match. Bad input comes back as an error value, and each zlib state that was
 * started is ended on the error returns too.
 */
#include "veskar/pdf/flate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

// The level is handed to zlib unchanged, so the build stops if the two constants ever differ.
static_assert(veskar::kFlateDefaultLevel == Z_DEFAULT_COMPRESSION);

namespace veskar {

// Inflates piece by piece through a fixed buffer, so output memory grows with what is really
// produced. Output of exactly cap bytes is accepted, and bytes after the end marker are ignored.
Result<std::string, PdfError> flate_decode(std::string_view data, size_t cap) {
  z_stream zs;
  // Zeroed allocator fields make zlib use its own default allocation functions.
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return fail(PdfError::invalid_stream("flate decoder could not start"));
  std::string out;
  char buf[65536];
  size_t consumed = 0;
  int rc = Z_OK;
  while (true) {
    // zlib counts in 32-bit units; feed at most 1 GiB at a time.
    size_t chunk = std::min<size_t>(data.size() - consumed, size_t{1} << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    zs.avail_in = static_cast<uInt>(chunk);
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // inflate may stop with input left because the buffer is full. If 1000 bytes were offered and
    // 400 remain, consumed grows by 600 and the next round offers the rest again.
    consumed += chunk - zs.avail_in;
    size_t produced = sizeof buf - zs.avail_out;
    // Checked before appending, so the result does not pass the cap even briefly.
    if (out.size() + produced > cap) {
      inflateEnd(&zs);
      return fail(PdfError::limit("flate data inflates beyond " + std::to_string(cap) + " bytes"));
    }
    out.append(buf, produced);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible in this call. It proves truncation once
    // all input is used and nothing came out, which is also how empty input ends.
    if (rc == Z_BUF_ERROR && produced == 0 && consumed == data.size()) {
      inflateEnd(&zs);
      return fail(PdfError::invalid_stream("flate data ends before its end marker"));
    }
    // A stream that asks for a preset dictionary fails here as well. zlib's messages are constant
    // strings, so msg can still be read after inflateEnd.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      return fail(PdfError::invalid_stream(std::string("flate data is damaged (") +
                                           (zs.msg != nullptr ? zs.msg : "unknown") + ")"));
    }
  }
  inflateEnd(&zs);
  return out;
}

// The size limit keeps the length within zlib's 32-bit input counter.
Result<std::string, PdfError> flate_encode(std::string_view data, int level) {
  if (data.size() > (size_t{1} << 31)) return fail(PdfError::limit("data too large to compress"));
  // The window need not reach further back than the data: a small window,
  // and hash tables to match, are far cheaper to set up, which is most of
  // the cost of compressing a few kilobytes.
  int window_bits = 9;
  while (window_bits < 15 && (size_t{1} << window_bits) < data.size()) ++window_bits;
  // Memory use follows the window: 3000 bytes need 12 window bits (4096), giving level 5, while
  // 100 bytes stay at 9 bits and level 2.
  const int mem_level = std::clamp(window_bits - 7, 2, 8);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(PdfError::invalid_stream("flate compression could not start"));
  }
  // The working buffer is left uninitialised: deflate writes what is kept.
  // zlib's bound can fall a few bytes short for stored blocks in a small
  // window, so the buffer grows when deflate asks for more room.
  size_t room = deflateBound(&zs, static_cast<uLong>(data.size()));
  std::unique_ptr<Bytef[]> work(new Bytef[room]);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = work.get();
  zs.avail_out = static_cast<uInt>(room);
  int rc = deflate(&zs, Z_FINISH);
  // With Z_FINISH, either result means the output space ran out before the end. The same zlib
  // state continues in a larger buffer until it reports the stream end or a real error.
  while (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0)) {
    // The constant guarantees useful growth for tiny buffers too: 100 becomes 214.
    const size_t grown = room + room / 2 + 64;
    std::unique_ptr<Bytef[]> larger(new Bytef[grown]);
    // Output already written must move along, since deflate continues right behind it and does not
    // produce it again.
    std::memcpy(larger.get(), work.get(), zs.total_out);
    work = std::move(larger);
    zs.next_out = work.get() + zs.total_out;
    zs.avail_out = static_cast<uInt>(grown - zs.total_out);
    room = grown;
    rc = deflate(&zs, Z_FINISH);
  }
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail(PdfError::invalid_stream("flate compression failed"));
  return std::string(reinterpret_cast<const char*>(work.get()), produced);
}

// Picks whichever of left, up and upper-left is closest to left + up - upper-left. For 10, 20 and
// 12 the estimate is 18, so up (20) wins. Ties must favour left, then up, or the bytes would
// differ from what the encoder predicted.
static int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Values 10 to 15 are treated alike, because each row names its own filter in its first byte. With
// 3 columns of one 8-bit colour, a row is 3 bytes plus that filter byte, so 8 bytes of input give
// 6 of output.
Result<std::string, PdfError> undo_predictor(std::string_view data, int64_t predictor, int64_t colors, int64_t bpc,
                                             int64_t columns) {
  if (predictor == 1) return std::string(data);
  if (predictor < 10 || predictor > 15) {
    return fail(PdfError::invalid_stream("predictor " + std::to_string(predictor) + " is not supported"));
  }
  // These ranges also keep the row arithmetic small: 32 * 16 * 2^24 is 2^33 bits, well within 64
  // bits.
  if (colors < 1 || colors > 32 || !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) || columns < 1 ||
      columns > (int64_t{1} << 24)) {
    return fail(PdfError::invalid_stream("predictor parameters out of range"));
  }
  // Distance in bytes to the matching byte of the pixel on the left: 3 for three 8-bit colours,
  // and 1 when pixels are smaller than a byte.
  const size_t bpp = static_cast<size_t>(std::max<int64_t>(1, (colors * bpc + 7) / 8));
  // Rows are padded to whole bytes, so 10 columns of 1 bit take 2 bytes.
  const size_t row = static_cast<size_t>((colors * bpc * columns + 7) / 8);
  if (data.empty()) return std::string();
  // Rows are checked against the data before any row buffer is made.
  if (row + 1 > data.size() || data.size() % (row + 1) != 0) {
    return fail(PdfError::invalid_stream("predicted data ends inside a row"));
  }
  std::string out;
  out.reserve(data.size() / (row + 1) * row);
  // The row above the first one counts as zeros, as PNG filtering requires.
  std::string prev(row, '\0'), cur(row, '\0');
  for (size_t at = 0; at < data.size(); at += row + 1) {
    unsigned char type = static_cast<unsigned char>(data[at]);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data() + at + 1);
    auto* c = reinterpret_cast<unsigned char*>(cur.data());
    auto* p = reinterpret_cast<const unsigned char*>(prev.data());
    for (size_t i = 0; i < row; ++i) {
      int left = i >= bpp ? c[i - bpp] : 0;
      int up = p[i];
      int ul = i >= bpp ? p[i - bpp] : 0;
      int v = in[i];
      switch (type) {
        case 0:
          break;
        case 1:
          v += left;
          break;
        case 2:
          v += up;
          break;
        case 3:
          // The sum is taken as int, so 200 and 100 average to 150 without wrapping first.
          v += (left + up) / 2;
          break;
        case 4:
          v += paeth(left, up, ul);
          break;
        default:
          return fail(PdfError::invalid_stream("unknown PNG row filter " + std::to_string(type)));
      }
      // Filter sums wrap at 256: 250 + 10 is stored as 4.
      c[i] = static_cast<unsigned char>(v & 0xFF);
    }
    out.append(cur);
    // The finished row becomes the row above. The old one is reused without clearing, because each
    // byte of it is written before it is read.
    std::swap(prev, cur);
  }
  return out;
}

// The default stands in only for an absent key or dictionary. A present entry that does not read
// as an integer gives an empty result, which the caller turns into an error.
static std::optional<int64_t> int_param(const Dictionary* parms, std::string_view key, int64_t dflt) {
  if (parms == nullptr) return dflt;
  const Object* v = parms->get(key);
  if (v == nullptr) return dflt;
  return v->as_integer();
}

// Accepts unfiltered data or a single FlateDecode, given as a name or a one-element array.
// References are not resolved, so the filter and its parameters must be direct objects.
Result<std::string, PdfError> decode_model_stream(const Stream& stream, size_t cap) {
  const Object* filter = stream.dict.get("Filter");
  const Object* parms_obj = stream.dict.get("DecodeParms");
  const Dictionary* parms = nullptr;
  if (filter == nullptr || filter->is_null() || (filter->as_array() != nullptr && filter->as_array()->empty())) {
    if (stream.data.size() > cap) {
      return fail(PdfError::limit("stream data exceeds " + std::to_string(cap) + " bytes"));
    }
    return stream.data;
  }
  const Object* f = filter;
  if (const Array* a = filter->as_array()) {
    if (a->size() != 1) return fail(PdfError::invalid_stream("only a single /FlateDecode filter can be read here"));
    f = &(*a)[0];
    if (parms_obj != nullptr) {
      // Parameters given as an array run parallel to the filters, so the first element belongs to
      // the only filter.
      if (const Array* pa = parms_obj->as_array()) parms_obj = pa->empty() ? nullptr : &(*pa)[0];
    }
  }
  if (!f->is_name("FlateDecode")) {
    return fail(PdfError::invalid_stream("filter other than /FlateDecode cannot be read here"));
  }
  if (parms_obj != nullptr && !parms_obj->is_null()) {
    parms = parms_obj->as_dict();
    if (parms == nullptr) return fail(PdfError::invalid_stream("/DecodeParms is not a dictionary"));
  }
  // The cap covers the inflated bytes with their row filter bytes; undoing the prediction only
  // makes the data shorter.
  auto inflated = flate_decode(stream.data, cap);
  if (!inflated) return inflated;
  auto predictor = int_param(parms, "Predictor", 1);
  auto colors = int_param(parms, "Colors", 1);
  auto bpc = int_param(parms, "BitsPerComponent", 8);
  auto columns = int_param(parms, "Columns", 1);
  if (!predictor || !colors || !bpc || !columns) {
    return fail(PdfError::invalid_stream("/DecodeParms entries must be integers"));
  }
  // Without prediction the other parameters are not range-checked, though they must still be
  // integers.
  if (*predictor == 1) return inflated;
  return undo_predictor(*inflated, *predictor, *colors, *bpc, *columns);
}

// Data is packed before anything is changed, so a failure leaves the stream as it was. An existing
// filter is refused because the single name written below would describe only the outer layer.
PdfStatus compress_stream(Stream& stream) {
  const Object* filter = stream.dict.get("Filter");
  if (filter != nullptr && !filter->is_null()) {
    return fail(PdfError::type("stream already has a /Filter"));
  }
  auto packed = flate_encode(stream.data);
  if (!packed) return fail(packed.take_error());
  stream.data = std::move(packed).value();
  // Old parameters would otherwise be applied to the new filter when the stream is read back.
  stream.dict.remove("DecodeParms");
  stream.dict.set("Filter", Object::name("FlateDecode"));
  // Length must be the packed size, so it is set after the data has been replaced.
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.data.size())));
  return {};
}

}  // namespace veskar
