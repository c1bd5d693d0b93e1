#include "veskar/evidence/drawn_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "veskar/base/deadline.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/rect_grid.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/evidence/drawing_cost.hpp"
#include "veskar/evidence/undrawn_streams.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/qpdf/poppler.hpp"

namespace veskar {

namespace {

constexpr size_t kDrawnDecodeCap = 67'108'864;
// A text clip keeps this share of its font size when it is emptied: its
// glyphs then lie well inside one pixel at any resolution drawn.
constexpr double kEmptiedClipScale = 0.001;
// Pages drawn by one run of the renderer, and the pixels one run may return.
constexpr size_t kPagesPerRun = 8;
constexpr uint64_t kPixelsPerRun = 12'000'000;
// Pixels drawn for one unit of the work meter. A drawing costs the renderer
// a process's time per page it draws, which no meter of ours sees: a small
// file of a hundred thousand pages, or of a few pages each drawing soft
// masks by the hundred, would draw for many minutes. poppler draws a plain
// page at about 15 ns a pixel, so a unit is about half a microsecond of its
// time, as a unit of our own reading is; a manual of hundreds of pages draws
// a few million pixels a page, well inside its meter.
constexpr double kDrawnPixelsPerUnit = 32;
// A page whose drawing alone would cost more than this many pixels (sixteen
// pages at the most pixels a page is drawn at, a few seconds of the
// renderer's time) is not drawn; nor is one whose drawing would hold more
// memory than a run is given, less what the renderer itself takes. Either is
// named as a page that could not be drawn, and the rest of the file is drawn
// as usual. Pages share a run up to kDrawnWorkPerRun of such work.
constexpr double kDrawnMaxPageWork = 16.0 * kDrawnMaxPagePixels;
constexpr double kDrawnWorkPerRun = 4.0 * kPixelsPerRun;
constexpr double kRendererOwnBytes = 64.0 * 1024 * 1024;
// Glyphs whose centres lie closer than this share of the em stand on one
// another: neighbours on a line lie at least a narrow letter's width apart.
constexpr double kStackedEm = 0.15;
// Glyphs of one show, each sharing most of its box with the one before, in
// a run this long make a smear rather than a word.
constexpr size_t kSqueezedRun = 4;
constexpr double kSqueezedEm = 0.3;

bool text_operator(std::string_view op) {
  return op == "Tr" || op == "Tf" || op == "Tj" || op == "TJ" || op == "'" || op == "\"" || op == "BT";
}

// hide_text rewrites one content's operations as |how| says; false when
// they hold nothing to rewrite.
bool hide_text(std::vector<ContentOp>& ops, TextHiding how) {
  if (std::none_of(ops.begin(), ops.end(), [](const ContentOp& op) { return text_operator(op.op); })) return false;
  for (ContentOp& op : ops) {
    if (op.op == "Tr" && op.operands.size() == 1) {
      const std::optional<double> mode = op.operands[0].as_number();
      op.operands[0] = Object::integer(mode && *mode >= 4 && *mode <= 7 ? 7 : 3);
    } else if (op.op == "Tf" && op.operands.size() == 2 && how == TextHiding::ClipEmptied) {
      const std::optional<double> size = op.operands[1].as_number();
      op.operands[1] = Object::real(static_cast<float>(size.value_or(0) * kEmptiedClipScale));
    }
  }
  // What draws first is set first: a glyph procedure must begin with its
  // d0 or d1, so the mode follows it there.
  const bool glyph_procedure = !ops.empty() && (ops.front().op == "d0" || ops.front().op == "d1");
  ops.insert(ops.begin() + (glyph_procedure ? 1 : 0), ContentOp{"Tr", Array{Object::integer(3)}});
  return true;
}

// last_xref_offset returns the offset the file's last startxref names.
std::optional<uint64_t> last_xref_offset(std::string_view pdf) {
  const size_t at = pdf.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  size_t k = at + 9;
  while (k < pdf.size() && (pdf[k] == ' ' || pdf[k] == '\r' || pdf[k] == '\n' || pdf[k] == '\t')) ++k;
  uint64_t value = 0;
  size_t digits = 0;
  for (; k < pdf.size() && pdf[k] >= '0' && pdf[k] <= '9' && digits < 19; ++k, ++digits)
    value = value * 10 + static_cast<uint64_t>(pdf[k] - '0');
  if (digits == 0 || value >= pdf.size()) return std::nullopt;
  return value;
}

std::string padded(uint64_t value, size_t width) {
  std::string s = std::to_string(value);
  return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// Update: an incremental update appended to a copy of a file: objects
// written anew (or added), then a cross-reference section and a trailer
// that names the file's last one as the one before.
class Update {
 public:
  Update(std::string_view pdf, const Document& doc, uint64_t prev) : out_(pdf), doc_(doc), prev_(prev) {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    next_number_ = doc.max_object_number() + 1;
  }

  // add returns the id of a new object, written later with object().
  ObjectId add() { return ObjectId{next_number_++, 0}; }

  bool object(ObjectId id, const Object& value) {
    std::string body;
    if (!write_value(body, value).ok()) return false;
    written_[id] = out_.size();
    out_ += std::to_string(id.number) + " " + std::to_string(id.generation) + " obj\n" + body + "\nendobj\n";
    return true;
  }

  // stream writes |data| unencoded under |dict| (its filters dropped).
  bool stream(ObjectId id, Dictionary dict, std::string_view data) {
    for (const char* key : {"Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"}) dict.remove(key);
    dict.set("Length", Object::integer(static_cast<int64_t>(data.size())));
    std::string head;
    if (!write_value(head, Object(std::move(dict))).ok()) return false;
    written_[id] = out_.size();
    out_ += std::to_string(id.number) + " " + std::to_string(id.generation) + " obj\n" + head + "\nstream\n";
    out_ += data;
    out_ += "\nendstream\nendobj\n";
    return true;
  }

  Result<std::string> finish() && {
    const uint64_t xref_at = out_.size();
    out_ += "xref\n";
    for (const auto& [id, at] : written_)
      out_ += std::to_string(id.number) + " 1\n" + padded(at, 10) + " " + padded(id.generation, 5) + " n\r\n";
    if (written_.empty()) out_ += "0 1\n0000000000 65535 f\r\n";
    Dictionary trailer;
    for (const DictEntry& entry : doc_.trailer().entries()) {
      if (entry.key == "Root" || entry.key == "Info" || entry.key == "ID") trailer.set(entry.key, entry.value);
    }
    uint32_t size = std::max(doc_.max_object_number() + 1, next_number_);
    if (!written_.empty()) size = std::max(size, written_.rbegin()->first.number + 1);
    trailer.set("Size", Object::integer(size));
    trailer.set("Prev", Object::integer(static_cast<int64_t>(prev_)));
    std::string tail;
    if (!write_value(tail, Object(std::move(trailer))).ok())
      return fail(std::string("the file's trailer could not be written"));
    out_ += "trailer\n" + tail + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  const Document& doc_;
  uint64_t prev_;
  uint32_t next_number_;
  std::map<ObjectId, uint64_t> written_;
};

}  // namespace

Result<std::string> text_hidden_copy(std::string_view pdf, const Document& doc, TextHiding how, DecodeBudget& budget) {
  if (doc.encrypted()) return fail(std::string("the file is encrypted"));
  const std::optional<uint64_t> prev = last_xref_offset(pdf);
  if (!prev) return fail(std::string("the file's cross-reference could not be found"));
  Update update(pdf, doc, *prev);
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !may_show_text(doc, *stream)) continue;
    const DecodedStream decoded = budget.decode(doc, *stream, kDrawnDecodeCap);
    if (decoded.status != DecodeStatus::Complete) continue;
    auto ops = decode_content(decoded.data);
    if (!ops.ok() || !hide_text(*ops, how)) continue;
    auto data = encode_content(*ops);
    if (!data.ok()) continue;
    update.stream(id, stream->dict, *data);
  }
  return std::move(update).finish();
}

namespace {

// ShowHides: the codes of one show to hide, as byte ranges among its
// string bytes ([first byte, past its last), ascending), and the render
// mode the walk found the show drawn in.
struct ShowHides {
  std::vector<std::pair<size_t, size_t>> ranges;
  uint8_t mode = 0;
  bool modes_differ = false;
};

// split_show appends to |out| the show |op| with the codes of |hides| (byte
// ranges among its string bytes, as the text interpreter reads them one
// string after another) shown in render mode |unseen|, each such piece
// followed by |restore|, and the rest shown as stored. The pen moves as the
// stored show moves it: each piece is a show of its own that goes on where
// the last one stopped. False, with nothing appended, for a show of another
// shape or a range that is not among its bytes.
bool split_show(const ContentOp& op, const ShowHides& hides, int unseen, const ContentOp& restore,
                std::vector<ContentOp>& out) {
  const auto& hidden = hides.ranges;
  std::vector<ContentOp> head;
  const Array* elements = nullptr;
  Array single;
  if ((op.op == "Tj" || op.op == "'") && op.operands.size() == 1 && op.operands[0].as_string() != nullptr) {
    single.push_back(op.operands[0]);
    elements = &single;
    if (op.op == "'") head.push_back(ContentOp{"T*", {}});
  } else if (op.op == "\"" && op.operands.size() == 3 && op.operands[2].as_string() != nullptr) {
    // aw ac string " sets the word and character spacing, moves to the
    // next line and shows the string.
    head.push_back(ContentOp{"Tw", {op.operands[0]}});
    head.push_back(ContentOp{"Tc", {op.operands[1]}});
    head.push_back(ContentOp{"T*", {}});
    single.push_back(op.operands[2]);
    elements = &single;
  } else if (op.op == "TJ" && op.operands.size() == 1 && op.operands[0].as_array() != nullptr) {
    elements = op.operands[0].as_array();
  } else {
    return false;
  }
  struct Piece {
    bool hidden = false;
    Array items;
  };
  std::vector<Piece> pieces;
  auto piece = [&](bool hidden) -> Array& {
    if (pieces.empty() || pieces.back().hidden != hidden) pieces.push_back(Piece{hidden, {}});
    return pieces.back().items;
  };
  size_t base = 0, next = 0;  // bytes passed; the first range not yet reached
  for (const Object& element : *elements) {
    const PdfString* s = element.as_string();
    if (s == nullptr) {
      // Adjustments (and whatever else the array holds) stay in order.
      (pieces.empty() ? piece(false) : pieces.back().items).push_back(element);
      continue;
    }
    const size_t end = base + s->bytes.size();
    size_t at = base;
    while (at < end) {
      if (next < hidden.size() && hidden[next].first < at) return false;  // a range across strings
      const bool inside = next < hidden.size() && hidden[next].first == at;
      size_t stop = end;
      if (inside) {
        stop = hidden[next].second;
        if (stop > end || stop <= at) return false;
        ++next;
      } else if (next < hidden.size()) {
        stop = std::min(end, hidden[next].first);
      }
      piece(inside).push_back(Object::string(std::string_view(s->bytes).substr(at - base, stop - at), s->hex));
      at = stop;
    }
    base = end;
  }
  if (next != hidden.size()) return false;
  out.insert(out.end(), head.begin(), head.end());
  for (Piece& p : pieces) {
    if (p.hidden) out.push_back(ContentOp{"Tr", {Object::integer(unseen)}});
    out.push_back(ContentOp{"TJ", {Object(std::move(p.items))}});
    if (p.hidden) out.push_back(restore);
  }
  return true;
}

// hide_codes returns |ops| with the codes of |hides| (by operation) drawn
// nowhere as split_show draws them: in render mode 3 (7, keeping the clip,
// for a show that also clips), then the mode set again as the content last
// set it, followed through q and Q, or, before the content sets one, as
// |inherited| has it (none: as the walk found each show drawn, when its
// placements agree). The operations of shows it could not split go to
// |unsplit| (their codes stay drawn).
std::vector<ContentOp> hide_codes(std::span<const ContentOp> ops, const std::map<uint32_t, ShowHides>& hides,
                                  std::optional<int> inherited, std::set<uint32_t>& unsplit) {
  std::vector<ContentOp> out;
  out.reserve(ops.size() + 3 * hides.size());
  // The operation that set the render mode in force, at each depth of q.
  std::vector<std::optional<ContentOp>> modes(1);
  for (size_t i = 0; i < ops.size(); ++i) {
    const ContentOp& op = ops[i];
    if (op.op == "q") {
      modes.push_back(modes.back());
    } else if (op.op == "Q") {
      if (modes.size() > 1) modes.pop_back();
    } else if (op.op == "Tr") {
      modes.back() = op;
    }
    const auto found = i <= UINT32_MAX ? hides.find(static_cast<uint32_t>(i)) : hides.end();
    if (found == hides.end()) {
      out.push_back(op);
      continue;
    }
    const ShowHides& h = found->second;
    std::optional<ContentOp> restore = modes.back();
    if (!restore && (inherited || !h.modes_differ))
      restore = ContentOp{"Tr", {Object::integer(inherited.value_or(h.mode))}};
    const int unseen = h.mode >= 4 && h.mode <= 7 ? 7 : 3;
    if (!restore || h.modes_differ || !split_show(op, h, unseen, *restore, out)) {
      unsplit.insert(found->first);
      out.push_back(op);
    }
  }
  for (const auto& [op, h] : hides) {
    if (op >= ops.size()) unsplit.insert(op);
  }
  return out;
}

}  // namespace

Result<std::string> glyphs_hidden_copy(std::string_view pdf, const Document& doc, std::span<const DrawnSource> sources,
                                       std::span<const GlyphHide> hides,
                                       std::set<std::pair<uint32_t, uint32_t>>& unsplit) {
  if (doc.encrypted()) return fail(std::string("the file is encrypted"));
  const std::optional<uint64_t> prev = last_xref_offset(pdf);
  if (!prev) return fail(std::string("the file's cross-reference could not be found"));

  std::map<uint32_t, std::map<uint32_t, ShowHides>> by_source;
  for (const GlyphHide& h : hides) {
    if (h.source >= sources.size()) continue;
    auto [at, added] = by_source[h.source].try_emplace(h.op);
    ShowHides& show = at->second;
    if (added) show.mode = h.mode;
    show.modes_differ = show.modes_differ || show.mode != h.mode;
    show.ranges.emplace_back(h.at, size_t{h.at} + h.size);
  }
  for (auto& [source, shows] : by_source) {
    for (auto& [op, show] : shows) {
      std::sort(show.ranges.begin(), show.ranges.end());
      show.ranges.erase(std::unique(show.ranges.begin(), show.ranges.end()), show.ranges.end());
    }
  }

  Update update(pdf, doc, *prev);
  auto fail_source = [&](uint32_t source) {
    for (const auto& [op, show] : by_source[source]) unsplit.emplace(source, op);
  };
  const PageList list = page_list(doc);
  const std::set<ObjectId> listed(list.pages.begin(), list.pages.end());
  FormCache cache;
  for (auto& [source, shows] : by_source) {
    const DrawnSource& from = sources[source];
    std::set<uint32_t> cut;
    if (from.page) {
      // A page's content is read as one, however many streams hold it, and
      // written anew as one stream; a page starts drawing in mode 0.
      const Dictionary* dict = listed.contains(from.id) ? resolve_dict(doc, doc.find(from.id)) : nullptr;
      auto ids = doc.page_contents(from.id);
      const SharedContentRead read = dict != nullptr && ids.ok() ? shared_page_content_ops(doc, *ids) : nullptr;
      const auto* parsed = read != nullptr ? std::get_if<ContentParsed<ContentOp>>(&*read) : nullptr;
      if (parsed == nullptr) {
        fail_source(source);
        continue;
      }
      auto data = encode_content(hide_codes(parsed->operations, shows, 0, cut));
      const ObjectId content = update.add();
      Dictionary page = *dict;
      page.set("Contents", Object::reference(content.number, content.generation));
      if (!data.ok() || !update.stream(content, Dictionary(), *data) ||
          !update.object(from.id, Object(std::move(page)))) {
        fail_source(source);
        continue;
      }
    } else {
      // Forms and appearances are rewritten in place, read as the walk that
      // placed their glyphs read them; a form draws in the mode its caller
      // left, which the walk found.
      const Object* object = doc.find(from.id);
      const Stream* stream = object != nullptr ? object->as_stream() : nullptr;
      const std::optional<FormContent> form =
          stream != nullptr ? load_form_content(doc, *stream, cache) : std::optional<FormContent>();
      if (!form || form->partial) {
        fail_source(source);
        continue;
      }
      auto data = encode_content(hide_codes(*form->operations, shows, std::nullopt, cut));
      if (!data.ok() || !update.stream(from.id, stream->dict, *data)) {
        fail_source(source);
        continue;
      }
    }
    for (uint32_t op : cut) unsplit.emplace(source, op);
  }
  return std::move(update).finish();
}

QpdfConfig renderer_config() {
  // Found once, in a fixed folder where the system keeps it, so that what
  // PATH says later cannot stand in for it nor take it away.
  static const std::string folder = [] {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
      if (access((std::string(dir) + "/pdftoppm").c_str(), X_OK) == 0) return std::string(dir);
    }
    return std::string("/usr/bin");
  }();
  QpdfConfig config = locate_qpdf();
  config.sandbox = true;
  config.poppler_dir = folder;
  config.memory_bound = kPopplerMemoryBound;
  return config;
}

namespace {

// Image: one drawn page, three bytes a pixel.
struct Image {
  size_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// DrawnImages: the binary PPM images a run writes one after another, read
// as they arrive: each image's samples go straight into its own buffer,
// sized once from its header, so that no page is held twice or copied
// again. A run drawing tens of megabytes of pixels a page would otherwise
// spend more of the program's time moving them than poppler takes to draw
// them. It refuses more than |most| bytes of samples, or anything that is
// not such an image.
class DrawnImages final : public PipeSink {
 public:
  explicit DrawnImages(uint64_t most) : left_(most) {}

  bool take(std::span<const uint8_t> bytes) override {
    size_t at = 0;
    while (at < bytes.size()) {
      if (wanted_ > 0) {
        const size_t n = std::min(wanted_, bytes.size() - at);
        std::vector<uint8_t>& pixels = images_.back().pixels;
        pixels.insert(pixels.end(), bytes.begin() + at, bytes.begin() + at + n);
        at += n;
        wanted_ -= n;
        continue;
      }
      header_.push_back(static_cast<char>(bytes[at++]));
      const std::optional<bool> whole = header_whole();
      if (!whole) return false;
      if (!*whole) continue;
      const uint64_t samples = uint64_t{width_} * height_ * 3;
      if (samples > left_) return false;
      left_ -= samples;
      images_.push_back(Image{width_, height_, {}});
      images_.back().pixels.reserve(samples);
      wanted_ = samples;
      header_.clear();
    }
    return true;
  }

  // images returns the images read, none unless the output ended with the
  // last of them whole.
  std::optional<std::vector<Image>> images() {
    if (wanted_ > 0 || !header_.empty()) return std::nullopt;
    return std::move(images_);
  }

 private:
  // header_whole: true once |header_| holds "P6", the width, the height, a
  // largest sample of 255 and the one white space before the samples; false
  // while it may still become one; none when it cannot.
  std::optional<bool> header_whole() {
    if (header_.size() > 64 || (!header_.empty() && header_[0] != 'P') || (header_.size() > 1 && header_[1] != '6'))
      return std::nullopt;
    size_t numbers[3] = {0, 0, 0};
    size_t count = 0, digits = 0;
    for (size_t k = 2; k < header_.size(); ++k) {
      const char c = header_[k];
      if (c >= '0' && c <= '9') {
        if (count == 3 || digits == 9) return std::nullopt;
        numbers[count] = numbers[count] * 10 + static_cast<size_t>(c - '0');
        ++digits;
        continue;
      }
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return std::nullopt;
      if (digits > 0) {
        ++count;
        digits = 0;
        // The white space after the largest sample is the last byte before
        // the samples.
        if (count == 3) {
          if (k + 1 != header_.size() || numbers[2] != 255) return std::nullopt;
          width_ = numbers[0];
          height_ = numbers[1];
          return true;
        }
      }
    }
    return false;
  }

  std::vector<Image> images_;
  std::string header_;
  size_t width_ = 0, height_ = 0;
  size_t wanted_ = 0;
  uint64_t left_;
};

// PageFrame: how page space maps to the pixels of a page drawn from its
// visible box with its rotation.
struct PageFrame {
  Rect visible;
  int rotate = 0;

  double width() const { return rotate % 180 == 0 ? visible.width() : visible.height(); }
  double height() const { return rotate % 180 == 0 ? visible.height() : visible.width(); }

  // fits: whether a drawing of |w| x |h| pixels has this frame's shape, so
  // that the renderer turned the page as the frame does (a square page
  // cannot tell, and turns its boxes the frame's way).
  bool fits(size_t w, size_t h) const {
    if (w == 0 || h == 0) return false;
    const double expected = static_cast<double>(h) * width() / height();
    return std::fabs(static_cast<double>(w) - expected) <= 2 + 0.02 * static_cast<double>(w);
  }

  // pixels returns the pixel rectangle [x0, x1) x [y0, y1) of |box| in an
  // image of |w| x |h|, clamped to it.
  std::array<size_t, 4> pixels(const Rect& box, size_t w, size_t h) const {
    const double sx = static_cast<double>(w) / width(), sy = static_cast<double>(h) / height();
    auto map = [&](double x, double y) -> std::pair<double, double> {
      const Rect& v = visible;
      switch (rotate) {
        case 90:
          return {(y - v.y0) * sx, (x - v.x0) * sy};
        case 180:
          return {(v.x1 - x) * sx, (y - v.y0) * sy};
        case 270:
          return {(v.y1 - y) * sx, (v.x1 - x) * sy};
        default:
          return {(x - v.x0) * sx, (v.y1 - y) * sy};
      }
    };
    const auto a = map(box.x0, box.y0), b = map(box.x1, box.y1);
    auto clamp = [](double v, size_t most) {
      if (!(v > 0)) return size_t{0};
      return std::min(static_cast<size_t>(v), most);
    };
    return {clamp(std::floor(std::min(a.first, b.first)), w), clamp(std::floor(std::min(a.second, b.second)), h),
            clamp(std::ceil(std::max(a.first, b.first)), w), clamp(std::ceil(std::max(a.second, b.second)), h)};
  }
};

// page_frame reads the page's turn as the renderer does: an integer (a
// real is passed over), taken modulo 360, and no turn at all unless it is a
// multiple of 90.
std::optional<PageFrame> page_frame(const Document& doc, ObjectId page) {
  const std::optional<Rect> visible = page_visible_box(doc, page);
  if (!visible || !(visible->width() > 0) || !(visible->height() > 0)) return std::nullopt;
  int rotate = 0;
  const Object* value = resolve_object(doc, inherited_page_attr(doc, page, "Rotate"));
  if (const std::optional<int64_t> r = value != nullptr ? value->as_integer() : std::nullopt) {
    const int64_t turned = ((*r % 360) + 360) % 360;
    if (turned % 90 == 0) rotate = static_cast<int>(turned);
  }
  return PageFrame{*visible, rotate};
}

// linear_light returns the linear light of an sRGB channel value.
const std::array<double, 256>& linear_light() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (size_t v = 0; v < 256; ++v) {
      const double c = static_cast<double>(v) / 255;
      t[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// contrast: the luminance contrast of pixels |a| and |b| (three bytes
// each): their relative luminances, with 0.05 of flare added to each, the
// greater to the lesser (1 when alike, 21 for black on white).
double contrast(const uint8_t* a, const uint8_t* b) {
  const std::array<double, 256>& lin = linear_light();
  const double la = 0.2126 * lin[a[0]] + 0.7152 * lin[a[1]] + 0.0722 * lin[a[2]];
  const double lb = 0.2126 * lin[b[0]] + 0.7152 * lin[b[1]] + 0.0722 * lin[b[2]];
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using DrawnPixels = std::array<size_t, 4>;  // [x0, x1) x [y0, y1), as PageFrame::pixels gives

// ink_kind judges one glyph from two drawings of its page, one with the
// glyph and one without: none when it draws writing, else how it falls
// short (kDrawnUnchecked when too little of its box is left to measure).
// Pixels inside |apart| are not the glyph's to claim: other text missing
// from the second drawing as well draws there.
std::optional<uint8_t> ink_kind(const DrawnGlyph& glyph, const PageFrame& frame, const Image& with,
                                const Image& without, std::span<const DrawnPixels> apart) {
  const auto [x0, y0, x1, y1] = frame.pixels(glyph.box(), with.width, with.height);
  if (x1 <= x0 || y1 <= y0) return kDrawnNothing;
  size_t ink = 0, area = 0;
  size_t bx0 = x1, by0 = y1, bx1 = 0, by1 = 0;
  auto mine = [&](size_t x, size_t y) {
    return std::none_of(apart.begin(), apart.end(),
                        [&](const DrawnPixels& r) { return x >= r[0] && x < r[2] && y >= r[1] && y < r[3]; });
  };
  // step: how far the glyph's drawing moves the pixel, as a contrast; 1
  // where it moves none.
  auto step = [&](size_t x, size_t y) {
    const uint8_t* a = with.pixels.data() + (y * with.width + x) * 3;
    const uint8_t* b = without.pixels.data() + (y * without.width + x) * 3;
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] ? 1.0 : contrast(a, b);
  };
  double strongest = 1;
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) {
      if (!mine(x, y)) continue;
      ++area;
      const double moved = step(x, y);
      if (moved < kDrawnMinContrast) continue;
      ++ink;
      strongest = std::max(strongest, moved);
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x + 1);
      by1 = std::max(by1, y + 1);
    }
  }
  if (static_cast<double>(area) < kDrawnMeasurableShare * static_cast<double>((x1 - x0) * (y1 - y0)))
    return kDrawnUnchecked;
  const auto measured = static_cast<double>(area);
  if (ink == 0 || ink < kDrawnInkShare * measured) return kDrawnNothing;
  if (ink >= kDrawnSolidShare * measured) return kDrawnSolid;
  const double bounds = static_cast<double>((bx1 - bx0) * (by1 - by0));
  const double em = glyph.em * static_cast<double>(with.width) / frame.width();
  if (ink < kDrawnBlockFill * bounds || (bx1 - bx0) < kDrawnBlockEm * em || (by1 - by0) < kDrawnBlockEm * em)
    return std::nullopt;
  // Drawn this small a bold letter's counters are a pixel wide and blurred
  // to a grey that still reads as a step, and its edges fill its bounds all
  // but: only its core tells it from a block, which moves there as far as
  // its strongest pixel, without a gap. Half that step, on the scale a
  // contrast ratio is read, is full.
  const double full = std::max(kDrawnMinContrast, std::sqrt(strongest));
  size_t core = 0, core_ink = 0;
  for (size_t y = by0 + 1; y + 1 < by1; ++y) {
    for (size_t x = bx0 + 1; x + 1 < bx1; ++x) {
      if (!mine(x, y)) continue;
      ++core;
      core_ink += step(x, y) >= full ? 1 : 0;
    }
  }
  if (static_cast<double>(core_ink) >= kDrawnBlockCore * static_cast<double>(core)) return kDrawnSolid;
  return std::nullopt;
}

// spread_pixels returns the pixels of |box| in an image of |w| x |h|,
// widened on every side by the kDrawnSpreadPixels anti-aliasing spreads a
// glyph's ink over.
DrawnPixels spread_pixels(const PageFrame& frame, const Rect& box, size_t w, size_t h) {
  DrawnPixels r = frame.pixels(box, w, h);
  r[0] = r[0] > kDrawnSpreadPixels ? r[0] - kDrawnSpreadPixels : 0;
  r[1] = r[1] > kDrawnSpreadPixels ? r[1] - kDrawnSpreadPixels : 0;
  r[2] += kDrawnSpreadPixels;
  r[3] += kDrawnSpreadPixels;
  return r;
}

// lent_ink: whether a drawing without a group of glyphs differs from the
// page as stored, outside every one of those glyphs' boxes (|boxes|,
// widened by kDrawnStrayReach and as the group's are), by more than
// kDrawnStrayShare of what it changes in all: some glyph of the group then
// draws beyond its own box (a Type 3 procedure or an outline painting a
// rule far from its letter), and the ink found inside one glyph's box may
// be another's.
bool lent_ink(const Image& with, const Image& without, std::span<const DrawnPixels> boxes) {
  std::vector<uint8_t> inside(with.width * with.height, 0);
  for (const DrawnPixels& r : boxes) {
    for (size_t y = r[1]; y < std::min(r[3], with.height); ++y) {
      for (size_t x = r[0]; x < std::min(r[2], with.width); ++x) inside[y * with.width + x] = 1;
    }
  }
  size_t changed = 0, stray = 0;
  for (size_t k = 0; k < inside.size(); ++k) {
    const uint8_t* a = with.pixels.data() + 3 * k;
    const uint8_t* b = without.pixels.data() + 3 * k;
    if ((a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) || contrast(a, b) < kDrawnMinContrast) continue;
    ++changed;
    stray += inside[k] == 0 ? 1 : 0;
  }
  return static_cast<double>(stray) > kDrawnStrayShare * static_cast<double>(changed);
}

// shares_most: whether glyph boxes |a| and |b| share more than
// kDrawnStackShare of the smaller one.
bool shares_most(const DrawnGlyph& a, const DrawnGlyph& b) {
  const double wide = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double high = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  const double smaller = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
  return wide > 0 && high > 0 && smaller > 0 && wide * high > kDrawnStackShare * smaller;
}

// squeezed_glyphs marks runs of one line where each glyph shares most of
// its box with the one before and stands closer to it than kSqueezedEm of
// the em, kSqueezedRun glyphs or more: letters squeezed onto their
// neighbours smear into one shape, though their centres lie apart. A logo
// kerns one letter into the next, never a run; slanted and turned lines
// share their boxes' corners at an ordinary distance. A line is the same
// line however it is split into shows.
void squeezed_glyphs(std::span<const DrawnGlyph> glyphs, std::span<const size_t> page, std::vector<bool>& stacked) {
  size_t start = 0;
  auto close = [&](size_t end) {
    if (end - start >= kSqueezedRun) {
      for (size_t i = start; i < end; ++i) stacked[page[i]] = true;
    }
  };
  for (size_t i = 1; i < page.size(); ++i) {
    const DrawnGlyph& a = glyphs[page[i - 1]];
    const DrawnGlyph& b = glyphs[page[i]];
    const double near = kSqueezedEm * std::max(a.em, b.em);
    const double apart = std::hypot((a.x0 + a.x1 - b.x0 - b.x1) / 2.0, (a.y0 + a.y1 - b.y0 - b.y1) / 2.0);
    if (!a.mark && !b.mark && near > 0 && apart < near && shares_most(a, b) && continues_line(a.line(), b.line()))
      continue;
    close(i);
    start = i;
  }
  if (!page.empty()) close(page.size());
}

// stacked_glyphs marks the glyphs of one page that stand on another glyph
// of other text: their centres closer than kStackedEm of the larger em, on
// lines that overlap by half. Accents stand over their letters by design;
// the same text printed twice over itself makes a bolder line.
void stacked_glyphs(std::span<const DrawnGlyph> glyphs, std::span<const size_t> page, std::vector<bool>& stacked) {
  std::vector<size_t> order;
  for (size_t k : page) {
    if (!glyphs[k].mark) order.push_back(k);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return glyphs[a].y0 < glyphs[b].y0; });
  for (size_t i = 0; i < order.size(); ++i) {
    const DrawnGlyph& a = glyphs[order[i]];
    const double ax = (a.x0 + a.x1) / 2.0, ay = (a.y0 + a.y1) / 2.0;
    for (size_t j = i + 1; j < order.size() && glyphs[order[j]].y0 < a.y1; ++j) {
      const DrawnGlyph& b = glyphs[order[j]];
      if (b.text_hash == a.text_hash) continue;
      const double near = kStackedEm * std::max(a.em, b.em);
      const double bx = (b.x0 + b.x1) / 2.0, by = (b.y0 + b.y1) / 2.0;
      if (!(near > 0) || std::hypot(ax - bx, ay - by) >= near) continue;
      const double overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      if (!(overlap >= kDrawnStackShare * std::min(a.y1 - a.y0, b.y1 - b.y0))) continue;
      stacked[order[i]] = true;
      stacked[order[j]] = true;
    }
  }
}

// Chunk: pages drawn by one run, at one resolution, and (a little over)
// the bytes of the samples of the images the run writes.
struct Chunk {
  uint32_t first = 0, last = 0;  // page indices, inclusive
  int dpi = 0;
  uint64_t bytes = 0;
};

// drawn_image_bytes: a little over the bytes of the samples of one page
// drawn |width| by |height| points at |dpi|: three bytes a pixel, each side
// rounded up and one more.
uint64_t drawn_image_bytes(double width, double height, int dpi) {
  const double w = std::ceil(width * dpi / 72.0) + 1, h = std::ceil(height * dpi / 72.0) + 1;
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
}

// Copies the judge draws besides the file as stored: one per group of
// glyphs hidden, and the one with text clips emptied.
constexpr size_t kEmptiedCopy = kDrawnGroups;
constexpr size_t kCopies = kDrawnGroups + 1;

// Drawn: the drawings of one chunk, per page: as stored, and each copy
// drawn for it; none when a run failed or the copy was not drawn.
struct Drawn {
  std::optional<std::vector<Image>> stored;
  std::array<std::optional<std::vector<Image>>, kCopies> copies;
};

std::optional<std::vector<Image>> draw(const QpdfConfig& renderer, const std::string& file, const Chunk& chunk) {
  if (work_deadline_passed()) return std::nullopt;
  const auto drawn = std::make_shared<DrawnImages>(chunk.bytes);
  const PopplerRequest request{"pdftoppm",
                               {"-q", "-cropbox", "-r", std::to_string(chunk.dpi), "-f",
                                std::to_string(chunk.first + 1), "-l", std::to_string(chunk.last + 1)},
                               file,
                               {},
                               drawn};
  auto run = run_poppler_tool(renderer, request, qpdf_timeout());
  if (!run.ok() || run->status != 0) return std::nullopt;
  auto images = drawn->images();
  if (!images || images->size() != chunk.last - chunk.first + 1) return std::nullopt;
  return images;
}

// kNoGroup: a glyph not judged by its own ink.
constexpr uint8_t kNoGroup = UINT8_MAX;

// PageGroups: the glyphs of one page judged by their own ink, each in the
// group of glyphs one copy hides, and their boxes widened by the pixels
// anti-aliasing spreads a glyph's ink over.
struct PageGroups {
  std::vector<size_t> members;  // into the glyphs
  std::vector<Rect> widened;    // in the order of |members|
  std::optional<RectGrid> grid;
};

// same_text_over: whether |a| and |b| show the same text, one over the
// other: a line printed twice as a bolder line draws that text with either.
bool same_text_over(const DrawnGlyph& a, const DrawnGlyph& b) {
  return a.text_hash == b.text_hash && shares_most(a, b);
}

// group_glyphs puts each glyph of |pg| into a group: the group of the same
// text it is printed over, or else the group whose glyphs' widened boxes
// take least of its own box, so that neighbours along a line, and other
// text drawn over it, fall into different groups. The first
// kDrawnUsualGroups groups serve while one of them leaves all but
// kDrawnCrowdedShare of the box; glyphs packed tighter (a skewed or steeply
// turned line) spread over the rest. A code drawn more than once keeps the
// group it first got, as one copy hides it everywhere.
void group_glyphs(std::span<const DrawnGlyph> glyphs, PageGroups& pg, std::vector<uint8_t>& group,
                  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, uint8_t>& code_groups) {
  pg.grid.emplace(pg.widened);
  for (size_t m = 0; m < pg.members.size(); ++m) {
    const size_t k = pg.members[m];
    const DrawnGlyph& g = glyphs[k];
    const auto code = std::make_tuple(g.source, g.op, g.code_at);
    if (const auto known = code_groups.find(code); known != code_groups.end()) {
      group[k] = known->second;
      continue;
    }
    std::array<double, kDrawnGroups> lost{};
    std::optional<uint8_t> same;
    for (size_t n : pg.grid->touching(pg.widened[m])) {
      const size_t other = pg.members[n];
      if (n == m || group[other] == kNoGroup) continue;
      if (same_text_over(g, glyphs[other])) {
        same = group[other];
        break;
      }
      const Rect meet = g.box().intersection(pg.widened[n]);
      lost[group[other]] += std::max(0.0, meet.width()) * std::max(0.0, meet.height());
    }
    uint8_t chosen = 0;
    if (same) {
      chosen = *same;
    } else {
      const double area =
          std::max(0.0, static_cast<double>(g.x1 - g.x0)) * std::max(0.0, static_cast<double>(g.y1 - g.y0));
      const auto usual = std::min_element(lost.begin(), lost.begin() + kDrawnUsualGroups);
      const auto least = *usual <= kDrawnCrowdedShare * area ? usual : std::min_element(lost.begin(), lost.end());
      chosen = static_cast<uint8_t>(least - lost.begin());
    }
    group[k] = chosen;
    code_groups.emplace(code, chosen);
  }
}

}  // namespace

std::vector<HiddenText> judge_drawn_text(std::string_view pdf, const Document& doc, std::span<const DrawnGlyph> glyphs,
                                         std::span<const DrawnSource> sources, const QpdfConfig& renderer,
                                         DecodeBudget& budget) {
  std::vector<uint8_t> verdict(glyphs.size(), 0);
  // Bytes, not bits: pages are judged on several threads at once.
  std::vector<uint8_t> decided(glyphs.size(), 0);
  std::map<uint32_t, std::vector<size_t>> by_page;
  for (size_t k = 0; k < glyphs.size(); ++k) {
    if (!glyphs[k].blank) by_page[glyphs[k].page].push_back(k);
  }

  // What the boxes and the text alone show needs no drawing.
  std::vector<bool> stacked(glyphs.size(), false);
  for (const auto& [page, members] : by_page) {
    stacked_glyphs(glyphs, members, stacked);
    squeezed_glyphs(glyphs, members, stacked);
  }
  for (size_t k = 0; k < glyphs.size(); ++k) {
    if (glyphs[k].blank || glyphs[k].rules_kind != kDrawnRulesVisible) continue;
    if (glyphs[k].characters > kMaxLigatureCharacters || glyphs[k].overclaims) {
      verdict[k] = kDrawnOverclaimed;
      decided[k] = 1;
    } else if (glyphs[k].read_back != 0) {
      verdict[k] = glyphs[k].read_back;
      decided[k] = 1;
    } else if (stacked[k]) {
      verdict[k] = kDrawnStacked;
      decided[k] = 1;
    }
  }

  // Ink proves a glyph only where the glyph itself draws it, so each glyph
  // claiming a letter or digit is compared with a drawing of the page
  // without it: glyphs go into groups and one copy of the file hides each
  // group. Glyphs that claim no letter are never hidden, so that what they
  // draw (a rule, a band) lies in every drawing and proves nothing. A text
  // clip is compared with the page drawn with every clip emptied.
  auto judged_by_ink = [&](size_t k) {
    const DrawnGlyph& g = glyphs[k];
    return !decided[k] && g.rules_kind == kDrawnRulesVisible && g.letters > 0;
  };
  std::vector<uint8_t> group(glyphs.size(), kNoGroup);
  for (size_t k = 0; k < glyphs.size(); ++k) {
    if (!judged_by_ink(k) || glyphs[k].source != kNoDrawnSource) continue;
    verdict[k] = kDrawnUnchecked;  // no copy can leave it out
    decided[k] = 1;
  }

  // The pages, each at the resolution its smallest glyph needs.
  const PageList list = page_list(doc);
  std::map<uint32_t, PageFrame> frames;
  std::map<uint32_t, PageGroups> page_groups;
  std::vector<std::pair<uint32_t, int>> pages;
  for (const auto& [page, members] : by_page) {
    if (page >= list.pages.size()) continue;
    const bool wanted = std::any_of(members.begin(), members.end(), [&](size_t k) {
      return judged_by_ink(k) || (!decided[k] && glyphs[k].rules_kind != kDrawnRulesVisible);
    });
    if (!wanted) continue;
    const std::optional<PageFrame> frame = page_frame(doc, list.pages[page]);
    if (!frame) continue;
    frames.emplace(page, *frame);
    double smallest = 0;
    for (size_t k : members) {
      const double across = glyphs[k].across;
      if (across > 0 && (smallest == 0 || across < smallest)) smallest = across;
    }
    double dpi = smallest > 0 ? 72 * kDrawnGlyphPixels / smallest : kDrawnMinDpi;
    dpi = std::clamp(dpi, double{kDrawnMinDpi}, double{kDrawnMaxDpi});
    const double pixels = frame->width() * frame->height() * dpi * dpi / (72.0 * 72.0);
    if (pixels > kDrawnMaxPagePixels) dpi *= std::sqrt(kDrawnMaxPagePixels / pixels);
    // Resolutions in steps of ten, so that neighbouring pages share runs.
    const int drawn_dpi = std::max(1, static_cast<int>(std::ceil(dpi / 10)) * 10);
    pages.emplace_back(page, drawn_dpi);
    PageGroups& pg = page_groups[page];
    const double spread = kDrawnSpreadPixels * 72.0 / drawn_dpi;
    for (size_t k : members) {
      if (!judged_by_ink(k)) continue;
      const Rect box = glyphs[k].box();
      pg.members.push_back(k);
      pg.widened.push_back(Rect{box.x0 - spread, box.y0 - spread, box.x1 + spread, box.y1 + spread});
    }
  }
  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, uint8_t> code_groups;
  for (auto& [page, pg] : page_groups) group_glyphs(glyphs, pg, group, code_groups);

  // The copies to draw for each page: a group's when it holds a glyph of
  // the page, the emptied one when a clip is there.
  std::map<uint32_t, std::array<bool, kCopies>> needs;
  for (const auto& [page, dpi] : pages) {
    std::array<bool, kCopies>& n = needs[page];
    n.fill(false);
    for (size_t k : by_page.at(page)) {
      if (group[k] != kNoGroup) n[group[k]] = true;
      if (!decided[k] && glyphs[k].rules_kind != kDrawnRulesVisible) n[kEmptiedCopy] = true;
    }
  }

  // Poppler reads every font's tables anew for each page it draws, in a
  // process of its own that no meter of ours sees: a table thousands of
  // fonts share is read thousands of times. That reading, and what the
  // drawing allocates and draws by the sizes the page declares (its pixels,
  // its images decoded, its groups, masks and pattern cells), is charged to
  // the job's work meter before any drawing, once for each drawing of a
  // page; once it is spent nothing is drawn, and the meter's owner ends the
  // job. A page one run could not draw within its bounds is left undrawn.
  const double memory = renderer.memory_bound == 0 ? 0 : static_cast<double>(renderer.memory_bound);
  std::vector<std::pair<uint32_t, int>> drawable;
  std::map<uint32_t, double> page_work;
  for (const auto& [page, dpi] : pages) {
    const auto& n = needs.at(page);
    const uint64_t drawings = 1 + static_cast<uint64_t>(std::count(n.begin(), n.end(), true));
    const PageFrame& f = frames.at(page);
    if (!charge_work(WorkKind::TableEntries, drawings * page_font_table_entries(doc, list.pages[page]))) return {};
    const double pixels = f.width() * f.height() * dpi * dpi / (72.0 * 72.0);
    const DrawingCost cost = page_drawing_cost(doc, list.pages[page], PageDrawingScale{pixels, dpi / 72.0});
    if (cost.unknown || cost.work > kDrawnMaxPageWork || (memory > 0 && cost.peak_bytes > memory - kRendererOwnBytes)) {
      frames.erase(page);
      continue;
    }
    if (!charge_work(WorkKind::PagesDrawn, drawings * (static_cast<uint64_t>(cost.work / kDrawnPixelsPerUnit) + 1)))
      return {};
    drawable.emplace_back(page, dpi);
    page_work[page] = cost.work;
  }
  pages = std::move(drawable);
  // Runs of neighbouring pages at one resolution, each within the pixels it
  // may return and the work it may do, so that no run comes near its own
  // timeout however loaded the machine: the verdict must not depend on it.
  std::vector<Chunk> chunks;
  std::vector<std::array<bool, kCopies>> chunk_needs;
  uint64_t chunk_pixels = 0;
  double chunk_work = 0;
  for (const auto& [page, dpi] : pages) {
    const PageFrame& f = frames.at(page);
    const uint64_t pixels = static_cast<uint64_t>(f.width() * f.height() * dpi * dpi / (72.0 * 72.0));
    const double work = page_work.at(page);
    const uint64_t bytes = drawn_image_bytes(f.width(), f.height(), dpi);
    const auto& n = needs.at(page);
    if (!chunks.empty() && chunks.back().last + 1 == page && chunks.back().dpi == dpi &&
        page - chunks.back().first < kPagesPerRun && chunk_pixels + pixels <= kPixelsPerRun &&
        chunk_work + work <= kDrawnWorkPerRun) {
      chunks.back().last = page;
      chunks.back().bytes += bytes;
      chunk_pixels += pixels;
      chunk_work += work;
      for (size_t c = 0; c < kCopies; ++c) chunk_needs.back()[c] = chunk_needs.back()[c] || n[c];
      continue;
    }
    chunks.push_back({page, page, dpi, bytes});
    chunk_needs.push_back(n);
    chunk_pixels = pixels;
    chunk_work = work;
  }

  // Each glyph against its page's drawings; a page without them (not
  // drawn, or drawn in part) leaves its text unconfirmed.
  auto judge_page = [&](uint32_t page, const Drawn* d, size_t index) {
    const auto frame = frames.find(page);
    const auto pg = page_groups.find(page);
    std::vector<DrawnPixels> apart;
    // lent[c]: whether the glyphs copy |c| leaves out draw ink outside their
    // boxes on this page, measured once for the page.
    std::array<std::optional<bool>, kDrawnGroups> lent;
    auto lends = [&](size_t c, const Image& stored, const Image& without) {
      if (!lent[c]) {
        std::vector<DrawnPixels> boxes;
        for (size_t m : pg->second.members) {
          if (group[m] != c) continue;
          const DrawnGlyph& mate = glyphs[m];
          const float reach = static_cast<float>(kDrawnStrayReach) * mate.em;
          const Rect reached{mate.x0 - reach, mate.y0 - reach, mate.x1 + reach, mate.y1 + reach};
          boxes.push_back(spread_pixels(frame->second, reached, stored.width, stored.height));
        }
        lent[c] = lent_ink(stored, without, boxes);
      }
      return *lent[c];
    };
    for (size_t k : by_page.at(page)) {
      if (decided[k]) continue;
      const DrawnGlyph& g = glyphs[k];
      const bool clip = g.rules_kind != kDrawnRulesVisible;
      if (!clip && g.letters == 0) continue;
      const size_t copy = clip ? kEmptiedCopy : group[k];
      const std::optional<std::vector<Image>>* other = d == nullptr || copy >= kCopies ? nullptr : &d->copies[copy];
      const uint8_t unchecked = clip ? g.rules_kind : kDrawnUnchecked;
      if (d == nullptr || !d->stored || other == nullptr || !*other || frame == frames.end()) {
        verdict[k] = unchecked;
      } else {
        const Image& stored = (*d->stored)[index];
        const Image& without = (**other)[index];
        apart.clear();
        if (!clip && pg != page_groups.end()) {
          // The glyph's box widened as the group's were, to find its mates.
          const double spread = kDrawnSpreadPixels * frame->second.width() / static_cast<double>(stored.width);
          const Rect mine{g.x0 - spread, g.y0 - spread, g.x1 + spread, g.y1 + spread};
          for (size_t n : pg->second.grid->touching(mine)) {
            const size_t mate = pg->second.members[n];
            if (mate == k || group[mate] != group[k] || same_text_over(g, glyphs[mate])) continue;
            apart.push_back(spread_pixels(frame->second, glyphs[mate].box(), stored.width, stored.height));
          }
        }
        if (stored.width != without.width || stored.height != without.height ||
            !frame->second.fits(stored.width, stored.height)) {
          verdict[k] = unchecked;
        } else if (const std::optional<uint8_t> kind = ink_kind(g, frame->second, stored, without, apart)) {
          verdict[k] = clip ? g.rules_kind : *kind;
        } else if (!clip && pg != page_groups.end() && lends(copy, stored, without)) {
          // The glyph's ink may be another's drawn beyond that one's box.
          verdict[k] = kDrawnUnchecked;
        } else {
          continue;
        }
      }
      decided[k] = 1;
    }
  };
  std::vector<uint8_t> judged(chunks.size(), 0);
  std::optional<WorkDir> dir;
  if (!chunks.empty()) {
    auto made = make_work_dir("veskar-drawn-");
    bool written = made.ok();
    std::string stored_file;
    std::array<std::string, kCopies> files;
    auto keep = [&](std::string name, std::string_view bytes) {
      written =
          written && write_new_private_file(
                         name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
                         .ok();
      return name;
    };
    if (made.ok()) {
      dir.emplace(std::move(*made));
      stored_file = keep(dir->file("stored.pdf"), pdf);
    }
    // Each copy is written out as soon as it is made: one copy of the file
    // is held at a time.
    std::set<std::pair<uint32_t, uint32_t>> unsplit;
    for (size_t c = 0; c < kDrawnGroups && written; ++c) {
      std::vector<GlyphHide> hides;
      for (size_t k = 0; k < glyphs.size(); ++k) {
        const DrawnGlyph& g = glyphs[k];
        if (group[k] == c) hides.push_back({g.source, g.op, g.code_at, g.code_size, g.mode});
      }
      if (hides.empty()) continue;
      if (auto copy = glyphs_hidden_copy(pdf, doc, sources, hides, unsplit); copy.ok())
        files[c] = keep(dir->file("copy-" + std::to_string(c) + ".pdf"), *copy);
    }
    // A show the copies could not split keeps its codes drawn in every
    // drawing: its glyphs cannot be told from the rest.
    for (size_t k = 0; k < glyphs.size(); ++k) {
      if (group[k] != kNoGroup && !decided[k] && unsplit.contains({glyphs[k].source, glyphs[k].op})) {
        verdict[k] = kDrawnUnchecked;
        decided[k] = 1;
      }
    }
    if (written && std::any_of(chunk_needs.begin(), chunk_needs.end(), [](const auto& n) { return n[kEmptiedCopy]; })) {
      if (auto copy = text_hidden_copy(pdf, doc, TextHiding::ClipEmptied, budget); copy.ok())
        files[kEmptiedCopy] = keep(dir->file("emptied.pdf"), *copy);
    }
    if (written) {
      // Each run's pages are judged as soon as they are drawn, and their
      // drawings dropped: at most one run's pages a thread are held.
      const size_t threads =
          std::max<size_t>(1, std::min(runs_at_once(renderer.memory_bound), worker_threads_beside_memory()));
      run_parallel(chunks.size(), threads, [&](size_t c) {
        Drawn d;
        d.stored = draw(renderer, stored_file, chunks[c]);
        for (size_t copy = 0; copy < kCopies && d.stored; ++copy) {
          if (chunk_needs[c][copy] && !files[copy].empty()) d.copies[copy] = draw(renderer, files[copy], chunks[c]);
        }
        for (uint32_t p = chunks[c].first; p <= chunks[c].last; ++p) judge_page(p, &d, p - chunks[c].first);
        judged[c] = 1;
      });
    }
  }
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (judged[c] != 0) continue;
    for (uint32_t p = chunks[c].first; p <= chunks[c].last; ++p) judge_page(p, nullptr, 0);
  }
  for (const auto& [page, members] : by_page) {
    if (!frames.contains(page)) judge_page(page, nullptr, 0);
  }

  // Runs of one kind along one line, however its shows split it; a glyph
  // that claims no letter and was not judged neither ends a run nor begins
  // one.
  std::vector<HiddenText> out;
  std::optional<HiddenText> run;
  GlyphLine last;
  size_t letters = 0;
  auto close = [&] {
    if (run && letters >= kRunLetters) out.push_back(*run);
    run.reset();
    letters = 0;
  };
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const DrawnGlyph& g = glyphs[k];
    if (g.blank) continue;
    if (!decided[k]) {
      if (g.letters > 0 || g.rules_kind != kDrawnRulesVisible) close();
      continue;
    }
    const GlyphLine line = g.line();
    if (run && (run->page != g.page || run->kind != verdict[k] || !continues_line(last, line))) close();
    if (!run) {
      run = HiddenText{g.page, verdict[k], std::string(), g.box()};
    } else {
      run->box = Rect{std::min(run->box.x0, g.box().x0), std::min(run->box.y0, g.box().y0),
                      std::max(run->box.x1, g.box().x1), std::max(run->box.y1, g.box().y1)};
    }
    last = line;
    letters += g.letters;
  }
  close();
  return out;
}

}  // namespace veskar
