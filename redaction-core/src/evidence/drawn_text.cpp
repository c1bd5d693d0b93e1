#include "veskar/evidence/drawn_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "veskar/base/deadline.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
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

}  // namespace

Result<std::string> text_hidden_copy(std::string_view pdf, const Document& doc, TextHiding how, DecodeBudget& budget) {
  if (doc.encrypted()) return fail(std::string("the file is encrypted"));
  const std::optional<uint64_t> prev = last_xref_offset(pdf);
  if (!prev) return fail(std::string("the file's cross-reference could not be found"));
  std::string out(pdf);
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::map<ObjectId, uint64_t> written;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !may_show_text(doc, *stream)) continue;
    const DecodedStream decoded = budget.decode(doc, *stream, kDrawnDecodeCap);
    if (decoded.status != DecodeStatus::Complete) continue;
    auto ops = decode_content(decoded.data);
    if (!ops.ok() || !hide_text(*ops, how)) continue;
    auto data = encode_content(*ops);
    if (!data.ok()) continue;
    Dictionary dict = stream->dict;
    for (const char* key : {"Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"}) dict.remove(key);
    dict.set("Length", Object::integer(static_cast<int64_t>(data->size())));
    std::string head;
    if (!write_value(head, Object(std::move(dict))).ok()) continue;
    written[id] = out.size();
    out += std::to_string(id.number) + " " + std::to_string(id.generation) + " obj\n" + head + "\nstream\n";
    out += *data;
    out += "\nendstream\nendobj\n";
  }
  const uint64_t xref_at = out.size();
  out += "xref\n";
  for (auto it = written.begin(); it != written.end(); ++it) {
    out += std::to_string(it->first.number) + " 1\n" + padded(it->second, 10) + " " + padded(it->first.generation, 5) +
           " n\r\n";
  }
  if (written.empty()) out += "0 1\n0000000000 65535 f\r\n";
  Dictionary trailer;
  for (const DictEntry& entry : doc.trailer().entries()) {
    if (entry.key == "Root" || entry.key == "Info" || entry.key == "ID") trailer.set(entry.key, entry.value);
  }
  uint32_t size = doc.max_object_number() + 1;
  if (!written.empty()) size = std::max(size, written.rbegin()->first.number + 1);
  trailer.set("Size", Object::integer(size));
  trailer.set("Prev", Object::integer(static_cast<int64_t>(*prev)));
  std::string tail;
  if (!write_value(tail, Object(std::move(trailer))).ok())
    return fail(std::string("the file's trailer could not be written"));
  out += "trailer\n" + tail + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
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

std::optional<PageFrame> page_frame(const Document& doc, ObjectId page) {
  const std::optional<Rect> visible = page_visible_box(doc, page);
  if (!visible || !(visible->width() > 0) || !(visible->height() > 0)) return std::nullopt;
  int rotate = 0;
  if (const std::optional<double> r = resolve_number(doc, inherited_page_attr(doc, page, "Rotate"))) {
    const double turns = std::round(*r / 90);
    if (std::isfinite(turns) && std::fabs(turns * 90 - *r) < 1e-6)
      rotate = static_cast<int>(std::fmod(std::fmod(turns, 4) + 4, 4)) * 90;
  }
  return PageFrame{*visible, rotate};
}

// ink_kind judges one glyph from the two drawings of its page: none when
// it draws writing, else how it falls short.
std::optional<uint8_t> ink_kind(const DrawnGlyph& glyph, const PageFrame& frame, const Image& stored,
                                const Image& bare) {
  const auto [x0, y0, x1, y1] = frame.pixels(glyph.box(), stored.width, stored.height);
  if (x1 <= x0 || y1 <= y0) return kDrawnNothing;
  size_t ink = 0;
  size_t bx0 = x1, by0 = y1, bx1 = 0, by1 = 0;
  for (size_t y = y0; y < y1; ++y) {
    const uint8_t* a = stored.pixels.data() + (y * stored.width + x0) * 3;
    const uint8_t* b = bare.pixels.data() + (y * bare.width + x0) * 3;
    for (size_t x = x0; x < x1; ++x, a += 3, b += 3) {
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[c]) - int(b[c])));
      if (most < kDrawnPixelStep) continue;
      ++ink;
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x + 1);
      by1 = std::max(by1, y + 1);
    }
  }
  const double area = static_cast<double>((x1 - x0) * (y1 - y0));
  if (ink == 0 || ink < kDrawnInkShare * area) return kDrawnNothing;
  if (ink >= kDrawnSolidShare * area) return kDrawnSolid;
  const double bounds = static_cast<double>((bx1 - bx0) * (by1 - by0));
  const double em = glyph.em * static_cast<double>(stored.width) / frame.width();
  if (ink >= kDrawnBlockFill * bounds && (bx1 - bx0) >= kDrawnBlockEm * em && (by1 - by0) >= kDrawnBlockEm * em)
    return kDrawnSolid;
  return std::nullopt;
}

// shares_most: whether glyph boxes |a| and |b| share more than
// kDrawnStackShare of the smaller one.
bool shares_most(const DrawnGlyph& a, const DrawnGlyph& b) {
  const double wide = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double high = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  const double smaller = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
  return wide > 0 && high > 0 && smaller > 0 && wide * high > kDrawnStackShare * smaller;
}

// squeezed_glyphs marks runs of one show where each glyph shares most of
// its box with the one before and stands closer to it than kSqueezedEm of
// the em, kSqueezedRun glyphs or more: letters squeezed onto their
// neighbours smear into one shape, though their centres lie apart. A logo
// kerns one letter into the next, never a run; slanted and turned lines
// share their boxes' corners at an ordinary distance.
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
    if (a.show == b.show && !a.mark && !b.mark && near > 0 && apart < near && shares_most(a, b)) continue;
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

// Drawn: the drawings of one chunk, per page: as stored, text invisible,
// clips emptied (when asked for); none when a run failed.
struct Drawn {
  std::optional<std::vector<Image>> stored, bare, emptied;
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

}  // namespace

std::vector<HiddenText> judge_drawn_text(std::string_view pdf, const Document& doc, std::span<const DrawnGlyph> glyphs,
                                         const QpdfConfig& renderer, DecodeBudget& budget) {
  std::vector<uint8_t> verdict(glyphs.size(), 0);
  // Bytes, not bits: pages are judged on several threads at once.
  std::vector<uint8_t> decided(glyphs.size(), 0);
  std::map<uint32_t, std::vector<size_t>> by_page;
  for (size_t k = 0; k < glyphs.size(); ++k) {
    if (!glyphs[k].blank) by_page[glyphs[k].page].push_back(k);
  }
  bool clips = false;
  for (const DrawnGlyph& g : glyphs) clips = clips || (!g.blank && g.rules_kind != kDrawnRulesVisible);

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

  // The pages, each at the resolution its smallest glyph needs.
  const PageList list = page_list(doc);
  std::map<uint32_t, PageFrame> frames;
  std::vector<std::pair<uint32_t, int>> pages;
  for (const auto& [page, members] : by_page) {
    if (page >= list.pages.size()) continue;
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
    pages.emplace_back(page, std::max(1, static_cast<int>(std::ceil(dpi / 10)) * 10));
  }
  // Poppler reads every font's tables anew for each page it draws, in a
  // process of its own that no meter of ours sees: a table thousands of
  // fonts share is read thousands of times. That reading, and what the
  // drawing allocates and draws by the sizes the page declares (its pixels,
  // its images decoded, its groups, masks and pattern cells), is charged to
  // the job's work meter before any drawing, once for each drawing of a
  // page; once it is spent nothing is drawn, and the meter's owner ends the
  // job. A page one run could not draw within its bounds is left undrawn.
  const uint64_t drawings = clips ? 3 : 2;
  const double memory = renderer.memory_bound == 0 ? 0 : static_cast<double>(renderer.memory_bound);
  std::vector<std::pair<uint32_t, int>> drawable;
  std::map<uint32_t, double> page_work;
  for (const auto& [page, dpi] : pages) {
    if (!charge_work(WorkKind::TableEntries, drawings * page_font_table_entries(doc, list.pages[page]))) return {};
    const PageFrame& f = frames.at(page);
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
  uint64_t chunk_pixels = 0;
  double chunk_work = 0;
  for (const auto& [page, dpi] : pages) {
    const PageFrame& f = frames.at(page);
    const uint64_t pixels = static_cast<uint64_t>(f.width() * f.height() * dpi * dpi / (72.0 * 72.0));
    const double work = page_work.at(page);
    const uint64_t bytes = drawn_image_bytes(f.width(), f.height(), dpi);
    if (!chunks.empty() && chunks.back().last + 1 == page && chunks.back().dpi == dpi &&
        page - chunks.back().first < kPagesPerRun && chunk_pixels + pixels <= kPixelsPerRun &&
        chunk_work + work <= kDrawnWorkPerRun) {
      chunks.back().last = page;
      chunks.back().bytes += bytes;
      chunk_pixels += pixels;
      chunk_work += work;
      continue;
    }
    chunks.push_back({page, page, dpi, bytes});
    chunk_pixels = pixels;
    chunk_work = work;
  }

  // Each glyph against its page's drawings; a page without them (not
  // drawn, or drawn in part) leaves its text unconfirmed.
  auto judge_page = [&](uint32_t page, const Drawn* d, size_t index) {
    const auto frame = frames.find(page);
    for (size_t k : by_page.at(page)) {
      if (decided[k]) continue;
      const DrawnGlyph& g = glyphs[k];
      const bool clip = g.rules_kind != kDrawnRulesVisible;
      const std::optional<std::vector<Image>>* other = d == nullptr ? nullptr : clip ? &d->emptied : &d->bare;
      if (d == nullptr || !d->stored || other == nullptr || !*other || frame == frames.end()) {
        verdict[k] = clip ? g.rules_kind : kDrawnUnchecked;
      } else {
        const Image& stored = (*d->stored)[index];
        const Image& bare = (**other)[index];
        if (stored.width != bare.width || stored.height != bare.height) {
          verdict[k] = clip ? g.rules_kind : kDrawnUnchecked;
        } else if (const std::optional<uint8_t> kind = ink_kind(g, frame->second, stored, bare)) {
          verdict[k] = clip ? g.rules_kind : *kind;
        } else {
          continue;
        }
      }
      decided[k] = 1;
    }
  };
  std::vector<uint8_t> judged(chunks.size(), 0);
  std::optional<WorkDir> dir;
  std::string stored_file, bare_file, emptied_file;
  if (!chunks.empty()) {
    auto made = make_work_dir("veskar-drawn-");
    auto bare = text_hidden_copy(pdf, doc, TextHiding::Invisible, budget);
    std::optional<std::string> emptied;
    if (clips) {
      if (auto copy = text_hidden_copy(pdf, doc, TextHiding::ClipEmptied, budget); copy.ok())
        emptied = std::move(*copy);
    }
    if (made.ok() && bare.ok()) {
      dir.emplace(std::move(*made));
      stored_file = dir->file("stored.pdf");
      bare_file = dir->file("bare.pdf");
      emptied_file = dir->file("emptied.pdf");
      auto bytes = [](std::string_view s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      };
      const bool written = write_new_private_file(stored_file, bytes(pdf)).ok() &&
                           write_new_private_file(bare_file, bytes(*bare)).ok() &&
                           (!emptied || write_new_private_file(emptied_file, bytes(*emptied)).ok());
      if (written) {
        // Each run's pages are judged as soon as they are drawn, and their
        // drawings dropped: at most one run's pages a thread are held.
        const size_t threads =
            std::max<size_t>(1, std::min(runs_at_once(renderer.memory_bound), worker_threads_beside_memory()));
        run_parallel(chunks.size(), threads, [&](size_t c) {
          Drawn d;
          d.stored = draw(renderer, stored_file, chunks[c]);
          if (d.stored) d.bare = draw(renderer, bare_file, chunks[c]);
          if (d.stored && emptied) d.emptied = draw(renderer, emptied_file, chunks[c]);
          for (uint32_t p = chunks[c].first; p <= chunks[c].last; ++p) judge_page(p, &d, p - chunks[c].first);
          judged[c] = 1;
        });
      }
    }
  }
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (judged[c] != 0) continue;
    for (uint32_t p = chunks[c].first; p <= chunks[c].last; ++p) judge_page(p, nullptr, 0);
  }
  for (const auto& [page, members] : by_page) {
    if (!frames.contains(page)) judge_page(page, nullptr, 0);
  }

  // Runs of one kind within one show, as the covered-text pass keeps them.
  std::vector<HiddenText> out;
  std::optional<HiddenText> run;
  size_t letters = 0;
  uint32_t run_show = 0;
  auto close = [&] {
    if (run && letters >= 2) out.push_back(*run);
    run.reset();
    letters = 0;
  };
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const DrawnGlyph& g = glyphs[k];
    if (g.blank) continue;
    if (!decided[k]) {
      close();
      continue;
    }
    if (run && (run->page != g.page || run_show != g.show || run->kind != verdict[k])) close();
    if (!run) {
      run = HiddenText{g.page, verdict[k], std::string(), g.box()};
      run_show = g.show;
    } else {
      run->box = Rect{std::min(run->box.x0, g.box().x0), std::min(run->box.y0, g.box().y0),
                      std::max(run->box.x1, g.box().x1), std::max(run->box.y1, g.box().y1)};
    }
    letters += g.letters;
  }
  close();
  return out;
}

}  // namespace veskar
