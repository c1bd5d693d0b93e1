#include "veskar/qpdf/expansion.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/lexer.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/xref_chain.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {
namespace {

using pdf_detail::Lexer;
using pdf_detail::Token;
using pdf_detail::TokKind;

constexpr size_t kChunk = 65536;
constexpr size_t kMaxLayers = 16;
// The most of one object stream read to find the filters and lengths it
// holds; one larger leaves them unread (and its own size is measured as any
// stream's).
constexpr size_t kObjectStreamCap = size_t{64} << 20;
constexpr size_t kObjectStreamDepth = 4;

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

// Collect: the end of a chain whose bytes are wanted (an object stream's
// contents), up to |cap| of them; false past it.
class Collect final : public Stage {
 public:
  explicit Collect(size_t cap) : cap_(cap) {}
  bool put(const uint8_t* p, size_t n) override {
    if (n > cap_ - data_.size()) {
      over_ = true;
      return false;
    }
    data_.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::string& data() { return data_; }
  bool over() const { return over_; }

 private:
  size_t cap_;
  std::string data_;
  bool over_ = false;
};

// Lzw undoes LZW: 9- to 12-bit codes, 256 clearing the table, 257 ending
// the data, the width growing one code early unless |early| is off.
class Lzw final : public Emitter {
 public:
  Lzw(Stage& next, bool early) : Emitter(next), early_(early ? 1 : 0) { clear(); }

 private:
  struct Entry {
    uint16_t prefix;
    uint8_t last;
    uint8_t first;
    uint16_t length;
  };

  void clear() {
    table_.resize(258);
    for (unsigned c = 0; c < 256; ++c) table_[c] = {0, static_cast<uint8_t>(c), static_cast<uint8_t>(c), 1};
    width_ = 9;
    prev_ = -1;
  }
  bool take(uint8_t c) override {
    bits_ = (bits_ << 8 | c) & 0xffffff;
    nbits_ += 8;
    while (nbits_ >= width_ && !ended_) {
      const unsigned code = (bits_ >> (nbits_ - width_)) & ((1u << width_) - 1);
      nbits_ -= width_;
      if (!code_in(code)) return false;
    }
    return true;
  }
  bool code_in(unsigned code) {
    if (code == 256) {
      clear();
      return true;
    }
    if (code == 257) {
      ended_ = true;
      return true;
    }
    const size_t next = table_.size();
    if (prev_ >= 0) {
      // A code not yet in the table may only be the one about to be made.
      if (code > next || (code == next && next >= 4096) || (code >= 256 && code < 258)) {
        ended_ = true;
        return true;
      }
      if (next < 4096) {
        const Entry& p = table_[static_cast<size_t>(prev_)];
        const uint8_t last = code < next ? table_[code].first : p.first;
        table_.push_back({static_cast<uint16_t>(prev_), last, p.first, static_cast<uint16_t>(p.length + 1)});
      }
      const size_t size = table_.size() + early_;
      width_ = size >= 2048 ? 12 : size >= 1024 ? 11 : size >= 512 ? 10 : 9;
    } else if (code >= 256) {
      ended_ = true;
      return true;
    }
    prev_ = static_cast<int>(code);
    // The code's string, read backwards through its prefixes.
    size_t at = table_[code].length;
    for (unsigned c = code; at > 0; c = table_[c].prefix) string_[--at] = table_[c].last;
    for (size_t i = 0; i < table_[code].length; ++i) {
      if (!emit(string_[i])) return false;
    }
    return true;
  }

  size_t early_;
  std::vector<Entry> table_;
  uint8_t string_[4096] = {};
  uint32_t bits_ = 0;
  unsigned nbits_ = 0;
  unsigned width_ = 9;
  int prev_ = -1;
};

// JpegSize charges what a JPEG decodes to without decoding it: width x
// height x components of its frame header, or of the image's own
// dictionary when that says more (|declared|). settle() charges the
// dictionary's figure when no frame header came. It also counts the scans
// (a decoder passes over the whole image once per scan) and stops, setting
// |too_many_scans|, past kMaxJpegScans.
class JpegSize final : public Stage {
 public:
  JpegSize(Stage& count, uint64_t declared, bool& too_many_scans)
      : count_(count), declared_(declared), too_many_scans_(too_many_scans) {}
  bool put(const uint8_t* p, size_t n) override {
    for (size_t i = 0; i < n && !ended_; ++i) {
      if (!take(p[i])) return false;
    }
    return true;
  }
  bool settle() { return charged_ || charge(0); }

 private:
  bool charge(uint64_t frame) {
    charged_ = true;
    return count_.put(nullptr, static_cast<size_t>(std::min<uint64_t>(std::max(frame, declared_), SIZE_MAX)));
  }
  // take walks the markers: SOI, then segments (marker, two length bytes,
  // the rest skipped), the entropy-coded data after each scan header passed
  // over up to the next marker, until EOI.
  bool take(uint8_t c) {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (entropy_) {
      // Inside a scan a marker is 0xFF followed by anything but a stuffed
      // zero, a restart marker or more fill.
      if (!after_ff_ || c == 0x00 || c == 0xFF || (c >= 0xD0 && c <= 0xD7)) {
        after_ff_ = c == 0xFF;
        return true;
      }
      entropy_ = after_ff_ = false;
      head_[0] = 0xFF;
      got_ = 1;
    }
    head_[got_++] = c;
    if (got_ == 2 && !(head_[0] == 0xFF && head_[1] != 0xFF && head_[1] != 0x00)) {
      // Fill bytes and stray data between segments are passed over.
      head_[0] = head_[1];
      got_ = 1;
      return true;
    }
    const uint8_t m = head_[1];
    if (got_ == 2 && (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))) {
      got_ = 0;
      return true;
    }
    if (got_ == 2 && m == 0xD9) {
      ended_ = true;
      return true;
    }
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame && got_ == 10) {
      const uint64_t height = uint64_t{head_[5]} << 8 | head_[6];
      const uint64_t width = uint64_t{head_[7]} << 8 | head_[8];
      const size_t length = size_t{head_[2]} << 8 | head_[3];
      skip_ = length > 8 ? length - 8 : 0;
      got_ = 0;
      if (!charged_ && !charge(width * height * head_[9])) return false;
      return true;
    }
    if (got_ == 4 && !frame) {
      const size_t length = size_t{head_[2]} << 8 | head_[3];
      skip_ = length >= 2 ? length - 2 : 0;
      got_ = 0;
      if (m == 0xDA) {
        if (++scans_ > kMaxJpegScans) {
          too_many_scans_ = true;
          return false;
        }
        entropy_ = true;
      }
    }
    return true;
  }

  Stage& count_;
  uint64_t declared_;
  bool& too_many_scans_;
  uint8_t head_[10] = {};
  size_t got_ = 0;
  size_t skip_ = 0;
  size_t scans_ = 0;
  bool charged_ = false;
  bool entropy_ = false;
  bool after_ff_ = false;
  bool ended_ = false;
};

// Layer::Pass is a /Crypt filter: in a file that is not encrypted, or with
// the Identity crypt filter, readers take its data as it is; in an encrypted
// file counting on through it only counts more.
enum class Layer { Flate, Hex, A85, RunLength, Lzw, Dct, Pass, Other };

Layer layer_of(const Object* obj) {
  const std::string* name = obj != nullptr ? obj->as_name() : nullptr;
  if (name == nullptr) return Layer::Other;
  if (*name == "FlateDecode" || *name == "Fl") return Layer::Flate;
  if (*name == "ASCIIHexDecode" || *name == "AHx") return Layer::Hex;
  if (*name == "ASCII85Decode" || *name == "A85") return Layer::A85;
  if (*name == "RunLengthDecode" || *name == "RL") return Layer::RunLength;
  if (*name == "LZWDecode" || *name == "LZW") return Layer::Lzw;
  if (*name == "DCTDecode" || *name == "DCT") return Layer::Dct;
  if (*name == "Crypt") return Layer::Pass;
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

bool expansion_starts_at(std::string_view data, size_t pos, std::string_view what) {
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
    if (expansion_starts_at(data_, p, "\r\n")) {
      p += 2;
    } else if (expansion_starts_at(data_, p, "\n") || expansion_starts_at(data_, p, "\r")) {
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
      if (expansion_starts_at(data_, q, "endstream")) return start + static_cast<size_t>(*len);
    }
    const size_t end = data_.find("endstream", start);
    if (end == std::string_view::npos) return data_.size();
    size_t e = end;
    if (e > start && data_[e - 1] == '\n') --e;
    if (e > start && data_[e - 1] == '\r') --e;
    return e;
  }

  // measure counts what the stream read as |at| decodes to; false once the
  // budget is spent or the stream has more layers than may be undone.
  bool measure(const ObjectAt& at) {
    ++streams_;
    std::vector<std::unique_ptr<Stage>> stages;
    JpegSize* jpeg = nullptr;
    Stage* head = chain(at, count_, stages, jpeg);
    if (head == nullptr) return false;
    return feed(at, *head) && (jpeg == nullptr || jpeg->settle());
  }

  // feed passes the stream's stored bytes to |head|.
  bool feed(const ObjectAt& at, Stage& head) {
    size_t end = at.data_end;
    if (at.length_ref) {
      if (auto len = integer_object(*at.length_ref)) end = data_end(at.data_start, len);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data_.data());
    return head.put(bytes + at.data_start, end - at.data_start);
  }

  // chain builds the stages that undo the stream's filters into |sink|, as
  // far as qpdf would decode them: through the first filter that is neither
  // one of ours nor a JPEG (whose decoded size is charged by its dimensions,
  // and which ends the chain), its input counted from there. nullptr when
  // the chain has more layers than kMaxLayers (|too_many_layers_| set) or a
  // filter cannot be read here: qpdf may read it and decode the stream
  // however far it goes, so that counts as spending the budget.
  Stage* chain(const ObjectAt& at, Stage& sink, std::vector<std::unique_ptr<Stage>>& stages, JpegSize*& jpeg) {
    const Dictionary& dict = *at.value.as_dict();
    std::vector<const Object*> filters;
    std::vector<const Object*> parms;
    const Object* filter = resolved(dict.get("Filter"));
    const Object* parm = resolved(dict.get("DecodeParms"));
    if (dict.get("Filter") != nullptr && filter == nullptr) return nullptr;
    if (const Array* list = filter != nullptr ? filter->as_array() : nullptr) {
      if (list->size() > kMaxLayers) {
        too_many_layers_ = true;
        return nullptr;
      }
      const Array* parm_list = parm != nullptr ? parm->as_array() : nullptr;
      for (size_t i = 0; i < list->size(); ++i) {
        filters.push_back(&(*list)[i]);
        parms.push_back(parm_list != nullptr && i < parm_list->size() ? &(*parm_list)[i] : nullptr);
      }
    } else if (filter != nullptr) {
      filters.push_back(filter);
      parms.push_back(parm);
    }
    std::vector<std::pair<Layer, bool>> layers;  // the layer, and LZW's early change
    for (size_t i = 0; i < filters.size(); ++i) {
      const Object* named = resolved(filters[i]);
      if (named == nullptr) return nullptr;
      const Layer layer = layer_of(named);
      if (layer == Layer::Other) break;
      if (layer == Layer::Pass) continue;
      bool early = true;
      if (layer == Layer::Lzw) {
        const Object* p = resolved(parms[i]);
        const Dictionary* d = p != nullptr ? p->as_dict() : nullptr;
        const Object* e = d != nullptr ? resolved(d->get("EarlyChange")) : nullptr;
        early = e == nullptr || e->as_integer() != std::optional<int64_t>(0);
      }
      layers.emplace_back(layer, early);
      if (layer == Layer::Dct) break;
    }
    Stage* next = &sink;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      switch (it->first) {
        case Layer::Flate:
          stages.push_back(std::make_unique<Inflate>(*next));
          break;
        case Layer::Hex:
          stages.push_back(std::make_unique<AsciiHex>(*next));
          break;
        case Layer::A85:
          stages.push_back(std::make_unique<Ascii85>(*next));
          break;
        case Layer::RunLength:
          stages.push_back(std::make_unique<RunLength>(*next));
          break;
        case Layer::Lzw:
          stages.push_back(std::make_unique<Lzw>(*next, it->second));
          break;
        case Layer::Dct: {
          auto size = std::make_unique<JpegSize>(*next, declared_image_size(dict), too_many_scans_);
          jpeg = size.get();
          stages.push_back(std::move(size));
          break;
        }
        case Layer::Pass:
        case Layer::Other:
          break;
      }
      next = stages.back().get();
    }
    return next;
  }

  // declared_image_size: width x height x components as the dictionary of
  // an image gives them (components by its colour space, three when it
  // names none that says otherwise); 0 for anything else.
  uint64_t declared_image_size(const Dictionary& dict) {
    const Object* w = resolved(dict.get("Width"));
    const Object* h = resolved(dict.get("Height"));
    // Absent or of another kind reads as 0, which counts nothing.
    const int64_t width = w != nullptr ? w->as_integer().value_or(0) : 0;
    const int64_t height = h != nullptr ? h->as_integer().value_or(0) : 0;
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24)) return 0;
    uint64_t components = 3;
    const Object* cs = resolved(dict.get("ColorSpace"));
    if (const std::string* name = cs != nullptr ? cs->as_name() : nullptr) {
      if (*name == "DeviceGray" || *name == "G") components = 1;
      if (*name == "DeviceCMYK" || *name == "CMYK") components = 4;
    }
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * components;
  }

  void locate(uint32_t number, size_t offset) { offsets_[number] = offset; }
  // locate_compressed records that object |number| lies in object stream
  // |container|; an object found plainly wins.
  void locate_compressed(uint32_t number, uint32_t container) {
    if (!offsets_.contains(number)) compressed_.emplace(number, container);
  }
  bool too_many_layers() const { return too_many_layers_; }
  bool too_many_scans() const { return too_many_scans_; }

  // index_object_stream locates the objects object stream |container|
  // holds.
  void index_object_stream(uint32_t container) {
    (void)from_object_stream(container, 0);
    if (held_container_ != container) return;
    for (const auto& [number, offset] : held_pairs_) locate_compressed(number, container);
  }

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
        spent = !too_many_layers_ && !too_many_scans_;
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
    compressed_.clear();
    resolved_.clear();
    held_container_.reset();
    held_.clear();
    held_pairs_.clear();
    too_many_layers_ = false;
    too_many_scans_ = false;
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
      // Marked unreadable while it is read, so a reference that leads back
      // to itself ends there.
      resolved_.emplace(ref.number, std::nullopt);
      std::optional<Object> value;
      if (auto off = offsets_.find(ref.number); off != offsets_.end()) {
        if (auto at = read_at(off->second); at && at->number == ref.number && !at->stream) value = std::move(at->value);
      } else if (auto in = compressed_.find(ref.number); in != compressed_.end()) {
        value = from_object_stream(in->second, ref.number);
      }
      memo = resolved_.find(ref.number);
      memo->second = std::move(value);
    }
    return memo->second ? &*memo->second : nullptr;
  }

  // from_object_stream reads object |number| out of object stream
  // |container|, decoded as its own filters say (up to kObjectStreamCap
  // bytes), by the number/offset pairs of its head, as qpdf finds it.
  std::optional<Object> from_object_stream(uint32_t container, uint32_t number) {
    if (held_container_ != container) {
      // An object stream whose filters lie in another object stream is read
      // through that one first; a few such steps are all a file needs.
      if (depth_ >= kObjectStreamDepth) return std::nullopt;
      auto off = offsets_.find(container);
      std::optional<ObjectAt> at;
      if (off != offsets_.end()) at = read_at(off->second);
      if (!at || !at->stream || at->number != container) return std::nullopt;
      ++depth_;
      const Object* first = resolved(at->value.as_dict()->get("First"));
      const Object* count = resolved(at->value.as_dict()->get("N"));
      // Absent or of another kind reads as -1, which reads nothing.
      const int64_t first_at = first != nullptr ? first->as_integer().value_or(-1) : -1;
      const int64_t pairs = count != nullptr ? count->as_integer().value_or(-1) : -1;
      Collect sink(kObjectStreamCap);
      std::vector<std::unique_ptr<Stage>> stages;
      JpegSize* jpeg = nullptr;
      Stage* head = chain(*at, sink, stages, jpeg);
      const bool read = head != nullptr && jpeg == nullptr && feed(*at, *head) && !sink.over();
      --depth_;
      if (!read || first_at < 0 || pairs < 0) return std::nullopt;
      held_container_ = container;
      held_ = std::move(sink.data());
      held_first_ = static_cast<size_t>(std::min<int64_t>(first_at, static_cast<int64_t>(held_.size())));
      held_pairs_.clear();
      Lexer lex(std::string_view(held_).substr(0, held_first_));
      Token n, o;
      for (int64_t i = 0; i < pairs; ++i) {
        lex.next(n);
        lex.next(o);
        if (n.kind != TokKind::Integer || o.kind != TokKind::Integer || n.integer < 0 || n.integer > UINT32_MAX ||
            o.integer < 0)
          break;
        held_pairs_.emplace(static_cast<uint32_t>(n.integer), static_cast<size_t>(o.integer));
      }
    }
    auto pair = held_pairs_.find(number);
    if (pair == held_pairs_.end() || pair->second > held_.size() - held_first_) return std::nullopt;
    Lexer lex(held_, held_first_ + pair->second);
    auto value = pdf_detail::parse_value(lex, pdf_detail::ParseMode::File);
    if (!value) return std::nullopt;
    return std::move(value).value();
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
  std::map<uint32_t, uint32_t> compressed_;  // object number -> its object stream
  std::unordered_map<uint32_t, std::optional<Object>> resolved_;
  // The object stream last read: its number, decoded bytes, where its
  // objects start and their offsets by number (the first of each kept).
  std::optional<uint32_t> held_container_;
  std::string held_;
  size_t held_first_ = 0;
  std::map<uint32_t, size_t> held_pairs_;
  size_t depth_ = 0;
  bool too_many_layers_ = false;
  bool too_many_scans_ = false;
};

// scan_objects locates every object found in the bytes, in file order, the
// last of each number winning, then those of the object streams found;
// stream data is stepped over, so that bytes inside a stream are never
// taken for an object.
void scan_objects(Measurer& m) {
  const std::string_view data = m.data();
  std::vector<uint32_t> containers;
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t c = static_cast<uint8_t>(data[i]);
    if (c >= '0' && c <= '9' && (i == 0 || is_blank(static_cast<uint8_t>(data[i - 1])))) {
      if (auto at = m.read_at(i)) {
        m.locate(at->number, i);
        const Object* type = at->stream ? at->value.as_dict()->get("Type") : nullptr;
        const std::string* name = type != nullptr ? type->as_name() : nullptr;
        if (name != nullptr && *name == "ObjStm") containers.push_back(at->number);
        i = std::max(at->data_end, i + 1);
        continue;
      }
      while (i < data.size() && data[i] >= '0' && data[i] <= '9') ++i;
      continue;
    }
    ++i;
  }
  // The objects held in the object streams found, where no plain object
  // of the same number was.
  for (const uint32_t container : containers) m.index_object_stream(container);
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
    for (const auto& [number, entry] : chain->entries) {
      if (entry.kind == IndependentEntry::Kind::Compressed) m.locate_compressed(number, entry.container);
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
  out.too_many_layers = m.too_many_layers();
  out.too_many_scans = m.too_many_scans();
  return out;
}

EngineError expansion_refusal() {
  return EngineError::qpdf("this document expands too much when its compressed streams are decoded (more than " +
                           std::to_string(kQpdfStdoutCap / (1024 * 1024)) + " MiB), so it cannot be redacted safely");
}

EngineError layers_refusal() {
  return EngineError::qpdf("a stream of this document is encoded in more than " + std::to_string(kMaxLayers) +
                           " layers, so it cannot be redacted safely");
}

EngineError scans_refusal() {
  return EngineError::qpdf("an image of this document is stored in more than " + std::to_string(kMaxJpegScans) +
                           " scans, so it cannot be redacted safely");
}

Result<void, EngineError> check_stream_expansion(std::span<const uint8_t> file) {
  const StreamExpansion m = measure_stream_expansion(file, kQpdfStdoutCap);
  if (m.too_many_layers) return fail(layers_refusal());
  if (m.too_many_scans) return fail(scans_refusal());
  if (m.over_cap) return fail(expansion_refusal());
  return {};
}

}  // namespace veskar
