#include "veskar/qpdf/expansion.hpp"

#include <zlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/lexer.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/pdf/xref_chain.hpp"

namespace veskar {
namespace {

using pdf_detail::Lexer;
using pdf_detail::Token;
using pdf_detail::TokKind;

constexpr size_t kChunk = 65536;
constexpr size_t kMaxLayers = 16;

// Stage: one layer of a stream's filter chain, or the count at its end. put
// passes bytes on and returns false once the budget is spent, which ends
// every measurement.
class Stage {
 public:
  virtual ~Stage() = default;
  virtual bool put(const uint8_t* p, size_t n) = 0;
};

class Count final : public Stage {
 public:
  Count(uint64_t& used, uint64_t cap) : used_(used), cap_(cap) {}
  bool put(const uint8_t*, size_t n) override {
    used_ += n;
    return used_ <= cap_;
  }

 private:
  uint64_t& used_;
  uint64_t cap_;
};

// Emitter: gathers a layer's output and hands it on in chunks.
class Emitter : public Stage {
 public:
  explicit Emitter(Stage& next) : next_(next) { out_.reserve(kChunk); }
  bool put(const uint8_t* p, size_t n) final {
    for (size_t i = 0; i < n && !ended_; ++i) {
      if (!take(p[i])) return false;
    }
    return flush();
  }

 protected:
  // take handles one input byte; false once the budget is spent.
  virtual bool take(uint8_t c) = 0;
  bool emit(uint8_t b) {
    out_.push_back(b);
    return out_.size() < kChunk || flush();
  }
  bool flush() {
    if (out_.empty()) return true;
    const bool go_on = next_.put(out_.data(), out_.size());
    out_.clear();
    return go_on;
  }
  Stage& next_;
  bool ended_ = false;

 private:
  std::vector<uint8_t> out_;
};

class Inflate final : public Stage {
 public:
  // The window is left unset: zlib writes what it hands on, and setting
  // 64 KiB for each stream measured would cost more than inflating most.
  explicit Inflate(Stage& next) : next_(next), out_(new uint8_t[kChunk]) {
    live_ = started_ = inflateInit(&z_) == Z_OK;
  }
  ~Inflate() override {
    if (started_) inflateEnd(&z_);
  }
  bool put(const uint8_t* p, size_t n) override {
    while (live_ && n > 0) {
      // zlib counts input in 32 bits.
      const size_t take = std::min<size_t>(n, size_t{1} << 30);
      z_.next_in = const_cast<Bytef*>(p);
      z_.avail_in = static_cast<uInt>(take);
      while (live_) {
        z_.next_out = out_.get();
        z_.avail_out = kChunk;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        const size_t got = kChunk - z_.avail_out;
        if (got > 0 && !next_.put(out_.get(), got)) return false;
        if (rc != Z_OK) {
          // The end of the data, damage, or input that ran out: a damaged
          // stream counts as far as it inflates.
          if (rc != Z_BUF_ERROR) live_ = false;
          break;
        }
        if (z_.avail_in == 0 && got < kChunk) break;
      }
      p += take;
      n -= take;
    }
    return true;
  }

 private:
  Stage& next_;
  z_stream z_{};
  std::unique_ptr<uint8_t[]> out_;
  bool started_ = false;
  bool live_ = false;
};

bool is_blank(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

class AsciiHex final : public Emitter {
 public:
  using Emitter::Emitter;

 private:
  bool take(uint8_t c) override {
    if (is_blank(c)) return true;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) {
      ended_ = true;  // ">" or damage
      return high_ < 0 || emit(static_cast<uint8_t>(high_ << 4));
    }
    if (high_ < 0) {
      high_ = v;
      return true;
    }
    const uint8_t byte = static_cast<uint8_t>(high_ << 4 | v);
    high_ = -1;
    return emit(byte);
  }

  int high_ = -1;
};

class Ascii85 final : public Emitter {
 public:
  using Emitter::Emitter;

 private:
  bool zeros(size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (!emit(0)) return false;
    }
    return true;
  }
  bool take(uint8_t c) override {
    if (is_blank(c)) return true;
    if (c == 'z' && digits_ == 0) return zeros(4);
    if (c < '!' || c > 'u') {
      // "~>" or damage: a partial group gives one byte less than its digits.
      ended_ = true;
      return digits_ < 2 || zeros(digits_ - 1);
    }
    if (++digits_ < 5) return true;
    digits_ = 0;
    return zeros(4);
  }

  size_t digits_ = 0;
};

class RunLength final : public Emitter {
 public:
  using Emitter::Emitter;

 private:
  bool take(uint8_t c) override {
    if (literal_ > 0) {
      --literal_;
      return emit(c);
    }
    if (repeat_ > 0) {
      for (; repeat_ > 0; --repeat_) {
        if (!emit(c)) return false;
      }
      return true;
    }
    if (c < 128) literal_ = size_t{c} + 1;
    if (c > 128) repeat_ = 257 - size_t{c};
    if (c == 128) ended_ = true;
    return true;
  }

  size_t literal_ = 0;
  size_t repeat_ = 0;
};

enum class Layer { Flate, Hex, A85, RunLength, Other };

Layer layer_of(const Object* obj) {
  const std::string* name = obj != nullptr ? obj->as_name() : nullptr;
  if (name == nullptr) return Layer::Other;
  if (*name == "FlateDecode" || *name == "Fl") return Layer::Flate;
  if (*name == "ASCIIHexDecode" || *name == "AHx") return Layer::Hex;
  if (*name == "ASCII85Decode" || *name == "A85") return Layer::A85;
  if (*name == "RunLengthDecode" || *name == "RL") return Layer::RunLength;
  return Layer::Other;
}

// ObjectAt: an indirect object read at an offset: its number, its value
// (for a stream, the dictionary) and, for a stream, where its data lies.
struct ObjectAt {
  uint32_t number = 0;
  Object value;
  bool stream = false;
  size_t data_start = 0;
  size_t data_end = 0;
  std::optional<ObjectId> length_ref;
};

bool starts_at(std::string_view data, size_t pos, std::string_view what) {
  return pos <= data.size() && data.substr(pos).starts_with(what);
}

// Measurer: the file's bytes from "%PDF-", where each object number lies,
// the filter chains read through references (each referenced object once),
// and the budget.
class Measurer {
 public:
  Measurer(std::string_view data, uint64_t cap) : data_(data), cap_(cap), count_(used_, cap) {}

  // read_at reads the object whose header starts at |offset|.
  std::optional<ObjectAt> read_at(size_t offset) const {
    if (offset >= data_.size()) return std::nullopt;
    Lexer lex(data_, offset);
    Token t;
    lex.next(t);
    if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > UINT32_MAX) return std::nullopt;
    ObjectAt at;
    at.number = static_cast<uint32_t>(t.integer);
    lex.next(t);
    if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > UINT16_MAX) return std::nullopt;
    lex.next(t);
    if (t.kind != TokKind::Word || t.word != "obj") return std::nullopt;
    auto value = pdf_detail::parse_value(lex, pdf_detail::ParseMode::File);
    if (!value) return std::nullopt;
    at.value = std::move(value).value();
    const size_t after_value = lex.pos();
    lex.next(t);
    if (at.value.as_dict() == nullptr || t.kind != TokKind::Word || t.word != "stream") {
      at.data_start = at.data_end = after_value;
      return at;
    }
    size_t p = lex.pos();
    if (starts_at(data_, p, "\r\n")) {
      p += 2;
    } else if (starts_at(data_, p, "\n") || starts_at(data_, p, "\r")) {
      p += 1;
    }
    at.stream = true;
    at.data_start = p;
    const Object* length = at.value.as_dict()->get("Length");
    std::optional<int64_t> len = length != nullptr ? length->as_integer() : std::nullopt;
    if (length != nullptr && !len) at.length_ref = length->as_reference();
    at.data_end = data_end(p, len);
    return at;
  }

  // data_end returns where a stream's data ends: after |len| bytes when
  // "endstream" follows there, else before the next "endstream" (or at the
  // end of the file), as a repairing reader finds it.
  size_t data_end(size_t start, std::optional<int64_t> len) const {
    if (len && *len >= 0 && static_cast<uint64_t>(*len) <= data_.size() - start) {
      size_t q = start + static_cast<size_t>(*len);
      while (q < data_.size() && is_blank(static_cast<uint8_t>(data_[q]))) ++q;
      if (starts_at(data_, q, "endstream")) return start + static_cast<size_t>(*len);
    }
    const size_t end = data_.find("endstream", start);
    if (end == std::string_view::npos) return data_.size();
    size_t e = end;
    if (e > start && data_[e - 1] == '\n') --e;
    if (e > start && data_[e - 1] == '\r') --e;
    return e;
  }

  // measure counts what the stream read as |at| decodes to; false once the
  // budget is spent.
  bool measure(const ObjectAt& at) {
    ++streams_;
    size_t end = at.data_end;
    if (at.length_ref) {
      if (auto len = integer_object(*at.length_ref)) end = data_end(at.data_start, len);
    }
    const Dictionary& dict = *at.value.as_dict();
    std::vector<Layer> layers;
    const Object* filter = resolved(dict.get("Filter"));
    if (const Array* chain = filter != nullptr ? filter->as_array() : nullptr) {
      for (const Object& f : *chain) {
        const Layer layer = layer_of(resolved(&f));
        if (layer == Layer::Other || layers.size() == kMaxLayers) break;
        layers.push_back(layer);
      }
    } else if (filter != nullptr && layer_of(filter) != Layer::Other) {
      layers.push_back(layer_of(filter));
    }
    std::vector<std::unique_ptr<Stage>> stages;
    Stage* next = &count_;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      switch (*it) {
        case Layer::Flate: stages.push_back(std::make_unique<Inflate>(*next)); break;
        case Layer::Hex: stages.push_back(std::make_unique<AsciiHex>(*next)); break;
        case Layer::A85: stages.push_back(std::make_unique<Ascii85>(*next)); break;
        case Layer::RunLength: stages.push_back(std::make_unique<RunLength>(*next)); break;
        case Layer::Other: break;
      }
      next = stages.back().get();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data_.data());
    return next->put(bytes + at.data_start, end - at.data_start);
  }

  void locate(uint32_t number, size_t offset) { offsets_[number] = offset; }

  // measure_objects measures every stream among the located objects; false
  // once the budget is spent, or, with |strict|, when a located offset holds
  // no object of its number.
  bool measure_objects(bool strict, bool& spent) {
    spent = false;
    for (const auto& [number, offset] : offsets_) {
      auto at = read_at(offset);
      if (!at || at->number != number) {
        if (strict) return false;
        continue;
      }
      if (at->stream && !measure(*at)) {
        spent = true;
        return true;
      }
    }
    return true;
  }

  uint64_t used() const { return used_; }
  uint64_t streams() const { return streams_; }
  std::string_view data() const { return data_; }
  void reset() {
    used_ = 0;
    streams_ = 0;
    offsets_.clear();
    resolved_.clear();
  }

 private:
  // resolved follows a reference to the object it names (read once per
  // object, however many streams share it); nullptr when unreadable.
  const Object* resolved(const Object* obj) {
    if (obj == nullptr) return nullptr;
    const auto ref = obj->as_reference();
    return ref ? resolved(*ref) : obj;
  }

  const Object* resolved(ObjectId ref) {
    auto memo = resolved_.find(ref.number);
    if (memo == resolved_.end()) {
      std::optional<Object> value;
      if (auto off = offsets_.find(ref.number); off != offsets_.end()) {
        if (auto at = read_at(off->second); at && at->number == ref.number && !at->stream)
          value = std::move(at->value);
      }
      memo = resolved_.emplace(ref.number, std::move(value)).first;
    }
    return memo->second ? &*memo->second : nullptr;
  }

  std::optional<int64_t> integer_object(ObjectId ref) {
    const Object* obj = resolved(ref);
    return obj != nullptr ? obj->as_integer() : std::nullopt;
  }

  std::string_view data_;
  uint64_t cap_;
  uint64_t used_ = 0;
  uint64_t streams_ = 0;
  Count count_;
  std::map<uint32_t, size_t> offsets_;
  std::unordered_map<uint32_t, std::optional<Object>> resolved_;
};

// scan_objects locates every object found in the bytes, in file order, the
// last of each number winning; stream data is stepped over, so that bytes
// inside a stream are never taken for an object.
void scan_objects(Measurer& m) {
  const std::string_view data = m.data();
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t c = static_cast<uint8_t>(data[i]);
    if (c >= '0' && c <= '9' && (i == 0 || is_blank(static_cast<uint8_t>(data[i - 1])))) {
      if (auto at = m.read_at(i)) {
        m.locate(at->number, i);
        i = std::max(at->data_end, i + 1);
        continue;
      }
      while (i < data.size() && data[i] >= '0' && data[i] <= '9') ++i;
      continue;
    }
    ++i;
  }
}

}  // namespace

StreamExpansion measure_stream_expansion(std::span<const uint8_t> file, uint64_t cap) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  Measurer m(addressed_data(bytes), cap);
  StreamExpansion out;
  bool spent = false;
  const Document none;
  if (auto chain = read_xref_chain(bytes, none); chain.ok()) {
    for (const auto& [number, entry] : chain->entries) {
      if (entry.kind == IndependentEntry::Kind::InUse && entry.offset() < m.data().size())
        m.locate(number, static_cast<size_t>(entry.offset()));
    }
    out.from_xref = m.measure_objects(true, spent);
  }
  if (!out.from_xref) {
    m.reset();
    scan_objects(m);
    (void)m.measure_objects(false, spent);
  }
  out.decoded = m.used();
  out.streams = m.streams();
  out.over_cap = spent;
  return out;
}

EngineError expansion_refusal() {
  return EngineError::qpdf("this document expands too much when its compressed streams are decoded (more than " +
                           std::to_string(kQpdfStdoutCap / (1024 * 1024)) + " MiB), so it cannot be redacted safely");
}

Result<void, EngineError> check_stream_expansion(std::span<const uint8_t> file) {
  if (measure_stream_expansion(file, kQpdfStdoutCap).over_cap) return fail(expansion_refusal());
  return {};
}

}  // namespace veskar
