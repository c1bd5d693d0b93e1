#include "veskar/pdf/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "veskar/base/deadline.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

std::string_view decode_status_description(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::Complete:
      return "fully decoded";
    case DecodeStatus::Incomplete:
      return "decoding stopped before finishing, or could not be confirmed complete (bomb-sized or larger than "
             "the read limit, a compression chain this build cannot fully unwind, compressed data that is "
             "truncated or corrupt partway through, or a declared predictor this build does not apply)";
    case DecodeStatus::Encoded:
      return "left compressed/encoded (a filter this build does not decode, or a /Filter entry it cannot "
             "resolve)";
    case DecodeStatus::External:
      return "declares its data in an external file (/F); the embedded bytes were read, but the specification "
             "says they are not the stream's content";
  }
  return "fully decoded";
}

DecodedStream raw_stream_copy(std::string_view raw, size_t cap, DecodeStatus status) {
  if (raw.size() <= cap) return DecodedStream{std::string(raw), status};
  return DecodedStream{std::string(raw.substr(0, cap)),
                       status == DecodeStatus::Complete ? DecodeStatus::Incomplete : status};
}

// ---- Flate ------------------------------------------------------------------

std::optional<DecodedStream> inflate_capped(std::string_view data, size_t cap) {
  if (data.empty()) return DecodedStream{std::string(), DecodeStatus::Complete};
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  // Each round inflates into a scratch buffer that is never cleared, and
  // only what it produced is kept: a stream that ends in its first round
  // costs one exact-sized copy. A longer one reserves a guess from the input
  // size, never beyond the cap.
  std::string out;
  const auto round = std::make_unique_for_overwrite<char[]>(kInflateRound);
  size_t consumed = 0;
  auto partial = [&]() -> std::optional<DecodedStream> {
    if (out.empty()) return std::nullopt;
    return DecodedStream{std::move(out), DecodeStatus::Incomplete};
  };
  for (;;) {
    // zlib counts in 32-bit units; offer at most 1 GiB of input per round.
    const size_t offered = std::min<size_t>(data.size() - consumed, size_t{1} << 30);
    const size_t held = out.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    zs.avail_in = static_cast<uInt>(offered);
    zs.next_out = reinterpret_cast<Bytef*>(round.get());
    zs.avail_out = static_cast<uInt>(kInflateRound);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t used = offered - zs.avail_in;
    consumed += used;
    const size_t produced = kInflateRound - zs.avail_out;
    if (produced > cap - held) {
      out.append(round.get(), cap - held);
      return DecodedStream{std::move(out), DecodeStatus::Incomplete};
    }
    if (held == 0 && rc != Z_STREAM_END && produced == kInflateRound) {
      out.reserve(std::min(cap, data.size() <= cap / 4 ? std::max(data.size() * 4, 2 * kInflateRound) : cap));
    }
    out.append(round.get(), produced);
    if (rc == Z_STREAM_END) return DecodedStream{std::move(out), DecodeStatus::Complete};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return partial();  // damaged data (or a preset dictionary)
    if (used == 0 && produced == 0) return partial();       // the data stops before its end
  }
}

// ---- Predictors ---------------------------------------------------------------

namespace {

bool mul_overflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// undo_tiff adds to every byte of a row, from position |colors| on, the byte
// |colors| positions before it (8 bits per component; a shorter last row is
// treated the same). False when the row length overflows.
bool undo_tiff(std::string& data, const PredictorParams& p) {
  uint64_t row = 0;
  if (mul_overflows(static_cast<uint64_t>(p.colors), static_cast<uint64_t>(p.columns), row)) return false;
  const uint64_t colors = static_cast<uint64_t>(p.colors);
  auto* b = reinterpret_cast<unsigned char*>(data.data());
  const uint64_t n = data.size();
  for (uint64_t start = 0; start < n; start += row) {
    const bool last = row >= n - start;
    const uint64_t end = last ? n : start + row;
    for (uint64_t i = start + colors; i < end; ++i) b[i] = static_cast<unsigned char>(b[i] + b[i - colors]);
    if (last) break;
  }
  return true;
}

// paeth returns the PNG Paeth predictor of left |a|, above |b| and upper
// left |c|: the nearest of the three to a + b - c, ties going to a, then b.
// Written with selects instead of branches, as it runs once per byte.
inline unsigned char paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int near_ab = pa <= pb ? a : b;
  const int dist_ab = pa <= pb ? pa : pb;
  return static_cast<unsigned char>(dist_ab <= pc ? near_ab : c);
}

// undo_png undoes the PNG row filters of |data| in place: each row of
// filter-type byte and row data becomes the row data alone. Output row r
// starts r bytes before input row r's data, so every byte is read before it
// is overwritten. Returns false, leaving |data| unchanged, when the
// parameters or the data do not fit (see decode_stream).
bool undo_png(std::string& data, const PredictorParams& p, size_t cap) {
  uint64_t bits_per_pixel = 0, row_bits = 0;
  if (mul_overflows(static_cast<uint64_t>(p.colors), static_cast<uint64_t>(p.bits_per_component), bits_per_pixel) ||
      mul_overflows(bits_per_pixel, static_cast<uint64_t>(p.columns), row_bits) || row_bits > UINT64_MAX - 7) {
    return false;
  }
  const uint64_t bpp = std::max<uint64_t>(1, (bits_per_pixel + 7) / 8);
  const uint64_t row = (row_bits + 7) / 8;
  if (row < 1 || row > cap) return false;
  const uint64_t stride = row + 1;
  if (data.size() % stride != 0) return false;
  const uint64_t rows = data.size() / stride;
  uint64_t total = 0;
  if (mul_overflows(rows, row, total) || total > cap) return false;
  auto* b = reinterpret_cast<unsigned char*>(data.data());
  for (uint64_t r = 0; r < rows; ++r) {
    if (b[r * stride] > 4) return false;  // checked before any row is changed
  }
  const size_t n = static_cast<size_t>(row), step = static_cast<size_t>(std::min(bpp, row));
  for (uint64_t r = 0; r < rows; ++r) {
    const unsigned char type = b[r * stride];
    const unsigned char* s = b + r * stride + 1;
    unsigned char* cur = b + r * row;
    // The row before the first reads as zeros: Up is then None, and Average
    // and Paeth see only the left neighbour (Paeth picks it).
    if (r == 0) {
      std::memmove(cur, s, n);
      if (type == 1 || type == 4) {
        for (size_t i = step; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + cur[i - step]);
      } else if (type == 3) {
        for (size_t i = step; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + (cur[i - step] >> 1));
      }
      continue;
    }
    const unsigned char* prev = cur - row;
    // The first |step| bytes have no left neighbour (it reads as 0); the
    // loops are split there so that the long part runs without branches.
    switch (type) {
      case 0:
        std::memmove(cur, s, n);
        break;
      case 1:
        std::memmove(cur, s, step);
        for (size_t i = step; i < n; ++i) cur[i] = static_cast<unsigned char>(s[i] + cur[i - step]);
        break;
      case 2:
        for (size_t i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(s[i] + prev[i]);
        break;
      case 3:
        for (size_t i = 0; i < step; ++i) cur[i] = static_cast<unsigned char>(s[i] + (prev[i] >> 1));
        for (size_t i = step; i < n; ++i) {
          cur[i] = static_cast<unsigned char>(s[i] + ((cur[i - step] + prev[i]) >> 1));
        }
        break;
      default:
        // With no left neighbour Paeth picks the byte above.
        for (size_t i = 0; i < step; ++i) cur[i] = static_cast<unsigned char>(s[i] + prev[i]);
        for (size_t i = step; i < n; ++i) {
          cur[i] = static_cast<unsigned char>(s[i] + paeth(cur[i - step], prev[i], prev[i - step]));
        }
        break;
    }
  }
  data.resize(static_cast<size_t>(total));
  return true;
}

// ---- ASCII filters ------------------------------------------------------------

bool is_filter_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 12; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ascii_hex_decode returns the bytes of hexadecimal text ended by ">", or
// none for another character, text without ">" or output beyond |cap|.
std::optional<std::string> ascii_hex_decode(std::string_view in, size_t cap) {
  std::string out;
  out.reserve(std::min(cap, in.size() / 2 + 1));
  int pending = -1;
  for (unsigned char c : in) {
    if (is_filter_white(c)) continue;
    if (c == '>') {
      if (pending >= 0) {
        if (out.size() >= cap) return std::nullopt;
        out.push_back(static_cast<char>(pending << 4));
      }
      return out;
    }
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (pending < 0) {
      pending = v;
      continue;
    }
    if (out.size() >= cap) return std::nullopt;
    out.push_back(static_cast<char>((pending << 4) | v));
    pending = -1;
  }
  return std::nullopt;
}

// ascii85_decode returns the bytes of base-85 text ended by "~>", or none for
// a stray character, "z" inside a group, a group beyond 32 bits, a final
// group of one character, text without "~>" or output beyond |cap|.
std::optional<std::string> ascii85_decode(std::string_view in, size_t cap) {
  std::string out;
  out.reserve(std::min(cap, in.size() / 5 * 4 + 4));
  uint64_t group = 0;
  int count = 0;
  auto emit = [&](uint64_t value, int bytes) -> bool {
    if (out.size() + static_cast<size_t>(bytes) > cap) return false;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (24 - 8 * i)) & 0xFF));
    return true;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (is_filter_white(c)) continue;
    if (c == '~') {
      if (i + 1 >= in.size() || in[i + 1] != '>') return std::nullopt;
      if (count == 1) return std::nullopt;
      if (count > 1) {
        for (int k = count; k < 5; ++k) group = group * 85 + 84;  // padded with "u"
        if (group > UINT32_MAX) return std::nullopt;
        if (!emit(group, count - 1)) return std::nullopt;
      }
      return out;
    }
    if (c == 'z') {
      if (count != 0) return std::nullopt;
      if (!emit(0, 4)) return std::nullopt;
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    group = group * 85 + (c - '!');
    if (++count == 5) {
      if (group > UINT32_MAX) return std::nullopt;
      if (!emit(group, 4)) return std::nullopt;
      group = 0;
      count = 0;
    }
  }
  return std::nullopt;
}

enum class Filter { Flate, AsciiHex, Ascii85 };

std::optional<Filter> supported_filter(const Object* obj) {
  if (obj == nullptr) return std::nullopt;
  const std::string* n = obj->as_name();
  if (n == nullptr) return std::nullopt;
  if (*n == "FlateDecode") return Filter::Flate;
  if (*n == "ASCIIHexDecode") return Filter::AsciiHex;
  if (*n == "ASCII85Decode") return Filter::Ascii85;
  return std::nullopt;
}

bool is_predictor(PredictorParams::Kind k) {
  return k == PredictorParams::Kind::Tiff || k == PredictorParams::Kind::Png || k == PredictorParams::Kind::Unsupported;
}

PredictorParams mismatch() { return PredictorParams{PredictorParams::Kind::Mismatch, 1, 8, 1}; }

bool is_crypt_filter(const Object* obj) { return obj != nullptr && obj->is_name("Crypt"); }

// crypt_passes_through is true when a /Crypt filter whose parameters are
// |parms| (resolved; nullptr when none) changes nothing: its crypt filter is
// Identity (named so, or by default), or the document is not encrypted, so
// that there is no other crypt filter it could name and every reader takes
// the data as it is.
bool crypt_passes_through(const Document& doc, const Object* parms) {
  if (!doc.encrypted()) return true;
  if (parms == nullptr || parms->is_null()) return true;
  const Dictionary* d = parms->as_dict();
  if (d == nullptr) return false;
  const Object* name = d->get("Name");
  if (name == nullptr) return true;
  const Object* r = resolve_object(doc, name);
  return r != nullptr && r->is_name("Identity");
}

}  // namespace

PredictorParams parse_decode_parms(const Document& doc, const Dictionary& parms) {
  PredictorParams out;
  const Object* pred_entry = parms.get("Predictor");
  int64_t predictor = 1;
  if (pred_entry != nullptr) {
    const Object* pred = resolve_object(doc, pred_entry);
    if (pred == nullptr) {
      out.kind = PredictorParams::Kind::Unsupported;
      return out;
    }
    if (!pred->is_null()) {
      auto v = pred->as_integer();
      if (!v) {
        out.kind = PredictorParams::Kind::Unsupported;
        return out;
      }
      predictor = *v;
    }
  }
  if (predictor == 1) return out;
  // Each of the others: absent or null takes its default; anything else must
  // resolve to an Integer above 0.
  bool usable = true;
  auto read = [&](std::string_view key, int64_t dflt) -> int64_t {
    const Object* e = parms.get(key);
    if (e == nullptr) return dflt;
    const Object* v = resolve_object(doc, e);
    if (v != nullptr && v->is_null()) return dflt;
    auto i = v != nullptr ? v->as_integer() : std::nullopt;
    if (!i || *i <= 0) {
      usable = false;
      return dflt;
    }
    return *i;
  };
  out.colors = read("Colors", 1);
  out.bits_per_component = read("BitsPerComponent", 8);
  out.columns = read("Columns", 1);
  if (!usable) {
    out.kind = PredictorParams::Kind::Unsupported;
  } else if (predictor == 2) {
    out.kind = out.bits_per_component == 8 ? PredictorParams::Kind::Tiff : PredictorParams::Kind::Unsupported;
  } else if (predictor >= 10 && predictor <= 15) {
    const int64_t b = out.bits_per_component;
    out.kind = (b == 1 || b == 2 || b == 4 || b == 8 || b == 16) ? PredictorParams::Kind::Png
                                                                 : PredictorParams::Kind::Unsupported;
  } else {
    out.kind = PredictorParams::Kind::Unsupported;
  }
  return out;
}

DecodedStream decode_stream(const Document& doc, const Stream& stream, size_t cap) {
  if (stream.length_unresolved) return DecodedStream{std::string(), DecodeStatus::Incomplete};
  // Past the deadline of the work that reads it, or once its meter is spent,
  // nothing more is decoded.
  if (work_stopped()) return DecodedStream{std::string(), DecodeStatus::Incomplete};
  const std::string_view raw = stream.data;

  // The external-file mark counts only when everything else was undone.
  auto finish_complete = [&](DecodedStream done) {
    if (done.status == DecodeStatus::Complete) {
      if (const Object* f = stream.dict.get("F")) {
        const Object* r = resolve_object(doc, f);
        if (r == nullptr || !r->is_null()) done.status = DecodeStatus::External;
      }
    }
    return done;
  };

  // 1. The filter chain. A /Crypt filter that changes nothing is left out
  // (|at| keeps where each filter kept stood, for its parameters): a reader
  // decodes what lies behind it, so the data must be read here too.
  std::vector<Filter> chain;
  std::vector<size_t> at;
  size_t listed = 1;
  bool given_as_array = false;
  const Object* parms_entry = stream.dict.get("DecodeParms");
  const Object* all_parms = parms_entry != nullptr ? resolve_object(doc, parms_entry) : nullptr;
  if (const Object* entry = stream.dict.get("Filter")) {
    const Object* f = resolve_object(doc, entry);
    if (f == nullptr) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
    if (f->as_name() != nullptr) {
      if (is_crypt_filter(f)) {
        if (!crypt_passes_through(doc, all_parms)) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
      } else {
        auto one = supported_filter(f);
        if (!one) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
        chain.push_back(*one);
        at.push_back(0);
      }
    } else if (const Array* a = f->as_array()) {
      if (a->size() > kMaxFilterChain) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
      given_as_array = true;
      listed = a->size();
      const Array* parm_list = all_parms != nullptr ? all_parms->as_array() : nullptr;
      for (size_t i = 0; i < a->size(); ++i) {
        const Object* element = resolve_object(doc, &(*a)[i]);
        if (is_crypt_filter(element)) {
          const Object* own =
              parm_list != nullptr && i < parm_list->size() ? resolve_object(doc, &(*parm_list)[i]) : all_parms;
          if (!crypt_passes_through(doc, own)) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
          continue;
        }
        auto one = supported_filter(element);
        if (!one) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
        chain.push_back(*one);
        at.push_back(i);
      }
    } else if (!f->is_null()) {
      return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
    }
  }
  if (chain.empty()) return finish_complete(raw_stream_copy(raw, cap, DecodeStatus::Complete));

  // 2. Nested compression is inflated once and never confirmed complete.
  size_t flates = 0;
  for (Filter f : chain) flates += f == Filter::Flate ? 1 : 0;
  if (flates >= 2) {
    auto once = inflate_capped(raw, cap);
    if (!once) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
    return DecodedStream{std::move(once->data), DecodeStatus::Incomplete};
  }

  // 3. One predictor record per filter.
  std::vector<PredictorParams> records(chain.size());
  if (parms_entry != nullptr) {
    const Object* parms = all_parms;
    if (parms == nullptr) {
      records.assign(chain.size(), mismatch());
    } else if (parms->is_null()) {
      // none for every filter
    } else if (const Array* a = parms->as_array()) {
      if (a->size() != listed) {
        records.assign(chain.size(), mismatch());
      } else {
        for (size_t i = 0; i < chain.size(); ++i) {
          const Object* e = resolve_object(doc, &(*a)[at[i]]);
          if (e != nullptr && e->as_dict() != nullptr) {
            records[i] = parse_decode_parms(doc, *e->as_dict());
            if (!given_as_array && is_predictor(records[i].kind)) records[i] = mismatch();
          } else if (e != nullptr && e->is_null()) {
            records[i] = PredictorParams{};
          } else {
            records[i] = mismatch();
          }
        }
      }
    } else if (const Dictionary* d = parms->as_dict()) {
      PredictorParams p = parse_decode_parms(doc, *d);
      if (given_as_array && is_predictor(p.kind)) p = mismatch();
      records.assign(chain.size(), p);
    } else {
      records.assign(chain.size(), mismatch());
    }
  }

  // 4.-8. The filters in order.
  std::string current;
  std::string_view input = raw;
  for (size_t i = 0; i < chain.size(); ++i) {
    // failed: the first filter leaves the stream encoded; a later one leaves
    // what the filters before it produced.
    auto failed = [&]() -> DecodedStream {
      if (i == 0) return raw_stream_copy(raw, cap, DecodeStatus::Encoded);
      return DecodedStream{std::move(current), DecodeStatus::Incomplete};
    };
    switch (chain[i]) {
      case Filter::Flate: {
        auto inflated = inflate_capped(input, cap);
        if (!inflated) return failed();
        if (inflated->status != DecodeStatus::Complete) return std::move(*inflated);
        const PredictorParams& p = records[i];
        switch (p.kind) {
          case PredictorParams::Kind::None:
            current = std::move(inflated->data);
            break;
          case PredictorParams::Kind::Tiff:
            current = std::move(inflated->data);
            if (!undo_tiff(current, p)) return DecodedStream{std::move(current), DecodeStatus::Incomplete};
            break;
          case PredictorParams::Kind::Png:
            current = std::move(inflated->data);
            if (!undo_png(current, p, cap)) return DecodedStream{std::move(current), DecodeStatus::Incomplete};
            break;
          case PredictorParams::Kind::Unsupported:
          case PredictorParams::Kind::Mismatch:
            return DecodedStream{std::move(inflated->data), DecodeStatus::Incomplete};
        }
        break;
      }
      case Filter::AsciiHex: {
        auto bytes = ascii_hex_decode(input, cap);
        if (!bytes) return failed();
        current = std::move(*bytes);
        break;
      }
      case Filter::Ascii85: {
        auto bytes = ascii85_decode(input, cap);
        if (!bytes) return failed();
        current = std::move(*bytes);
        break;
      }
    }
    input = current;
  }
  return finish_complete(DecodedStream{std::move(current), DecodeStatus::Complete});
}

DecodedStream DecodeBudget::decode(const Document& doc, const Stream& stream, size_t cap) {
  if (remaining_ == 0) return DecodedStream{{}, DecodeStatus::Incomplete};
  const size_t allowed = static_cast<size_t>(std::min<uint64_t>(cap, remaining_));
  DecodedStream decoded = decode_stream(doc, stream, allowed);
  remaining_ -= std::min<uint64_t>(remaining_, decoded.data.size());
  // Output cut by the budget rather than by the caller's own cap is not complete.
  if (allowed < cap && decoded.status == DecodeStatus::Complete && decoded.data.size() >= allowed)
    decoded.status = DecodeStatus::Incomplete;
  return decoded;
}

}  // namespace veskar
