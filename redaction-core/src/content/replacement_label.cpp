/*
 * Sizes replacement labels, writes them as text operators and adds them, with an optional
 * recognised-text layer, to the pages of a document. Label text passes through WinAnsi encoding
 * both when it is fitted and when it is drawn, so the width measured belongs to the bytes shown.
 * The drawing step groups its work by page, copies the page's resources to add fonts, and wraps
 * the existing content in balancing operators before the new streams follow. A page's own
 * dictionary is replaced last, once its checks have passed and its streams exist.
 */
#include "veskar/content/replacement_label.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "veskar/base/utf8.hpp"
#include "veskar/content/balance.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/font/encoding.hpp"

namespace veskar {

namespace {

// next_utf8 reads one scalar of |s| at |i| and advances; none for a
// malformed sequence.
std::optional<char32_t> next_utf8(std::string_view s, size_t& i) {
  char32_t cp;
  size_t bad;
  const size_t length = decode_utf8_at(s, i, cp, bad);
  if (length == 0) return std::nullopt;
  i += length;
  return cp;
}

// The characters Windows code page 1252 places at 0x80-0x9F; 0 where the
// code page leaves a code empty.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// winansi_byte_of returns the WinAnsi byte of |cp|, or none.
std::optional<uint8_t> winansi_byte_of(char32_t cp) {
  // U+0080 to U+009F fall outside both ranges and are absent from the table, so these control
  // characters have no byte.
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<uint8_t>(cp);
  for (unsigned k = 0; k < 32; ++k) {
    // Without the test for 0, U+0000 would match the first empty slot and be encoded as 0x81.
    if (kCp1252High[k] != 0 && kCp1252High[k] == cp) return static_cast<uint8_t>(0x80 + k);
  }
  return std::nullopt;
}

}  // namespace

// The reverse of the table search in winansi_byte_of: 0x80 gives U+20AC, while 0x81 is an empty
// slot and gives none. Bytes outside 0x80-0x9F give none too, even those that are valid WinAnsi.
std::optional<char32_t> winansi_high_char(uint8_t byte) {
  if (byte < 0x80 || byte > 0x9F || kCp1252High[byte - 0x80] == 0) return std::nullopt;
  return kCp1252High[byte - 0x80];
}

namespace {

constexpr double kMinLabelSize = 4;
constexpr double kMaxLabelSize = 1000;
// Box height per unit of font size: a box 29 high gives size 20, and one 5.8 high gives the
// minimum of 4.
constexpr double kLabelHeightRatio = 1.45;

// A zero or negative count gives an empty string.
std::string repeat(std::string_view unit, int64_t times) {
  std::string out;
  for (int64_t k = 0; k < times; ++k) out.append(unit);
  return out;
}

// page_resources_copy returns a copy of the first /Resources on the page or
// its ancestors (at most 64 dictionaries); an empty dictionary when the chain
// ends without one.
Result<Dictionary, EngineError> page_resources_copy(const Document& doc, ObjectId page) {
  ObjectId node = page;
  // The limit also ends the walk when /Parent references form a loop.
  for (size_t level = 0; level < 64; ++level) {
    auto dict = doc.get_dict(node);
    if (!dict.ok()) return fail(EngineError::pdf("label page resources: " + dict.error().text()));
    const Dictionary& d = *dict.value();
    if (const Object* res = d.get("Resources")) {
      // The caller edits what it gets, so a copy is returned: the dictionary may be inherited by
      // other pages.
      if (const Dictionary* direct = res->as_dict()) return *direct;
      if (auto ref = res->as_reference()) {
        auto target = doc.get_dict(*ref);
        if (!target.ok()) return fail(EngineError::pdf("label page resources: " + target.error().text()));
        return *target.value();
      }
      return fail(EngineError::pdf("page resources are malformed"));
    }
    const Object* parent = d.get("Parent");
    auto parent_ref = parent != nullptr ? parent->as_reference() : std::nullopt;
    if (!parent_ref) return Dictionary{};
    node = *parent_ref;
  }
  return fail(EngineError::pdf("page resources could not be found"));
}

Result<Dictionary, EngineError> page_fonts_copy(const Document& doc, const Dictionary& resources) {
  const Object* fonts = resources.get("Font");
  if (fonts == nullptr) return Dictionary{};
  if (const Dictionary* direct = fonts->as_dict()) return *direct;
  if (auto ref = fonts->as_reference()) {
    auto target = doc.get_dict(*ref);
    if (!target.ok()) return fail(EngineError::pdf("page fonts: " + target.error().text()));
    return *target.value();
  }
  return fail(EngineError::pdf("page font resources are malformed"));
}

}  // namespace

// One malformed sequence or one character without a WinAnsi byte refuses the whole text; nothing
// is substituted or dropped.
std::optional<std::string> encode_winansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto cp = next_utf8(text, i);
    if (!cp) return std::nullopt;
    auto b = winansi_byte_of(*cp);
    if (!b) return std::nullopt;
    out += static_cast<char>(*b);
  }
  return out;
}

double round_half_away4(double v) {
  const double s = v * 10000;
  // The constant is the largest double below 0.5. Adding 0.5 itself to a scaled value just under
  // one half would round the sum up to 1; with this constant it stays below 1, while exactly 0.5
  // still reaches 1. copysign makes negative values round away from zero as well.
  return std::trunc(s + std::copysign(0.49999999999999994, s)) / 10000;
}

// The height sets the size, and |fit| lets the width shrink it, never enlarge it. A box 29 high
// starts at 20; if the text then needs 100 units and the box is 51 wide, 50 are available and the
// size becomes 10. Without |fit| the width is ignored and the text may run past the box.
LabelFit fit_label(std::string_view text, bool fit, double width, double height) {
  auto bytes = encode_winansi(text);
  // Empty text is reported as Unencodable, like text that is too long once encoded.
  if (!bytes || bytes->empty() || bytes->size() > kMaxLabelBytes) return LabelRefusal::Unencodable;
  double size = std::isnan(height) ? kMinLabelSize : std::max(height / kLabelHeightRatio, kMinLabelSize);
  if (fit) {
    const double need = helvetica_width(*bytes) * size / 1000;
    // The unit taken off is the left inset that label_drawing adds to x.
    const double available = std::isnan(width) ? 0 : std::max(width - 1, 0.0);
    if (need > available) {
      if (available == 0) return LabelRefusal::Unfit;
      size = size * available / need;
    }
    if (size < kMinLabelSize) return LabelRefusal::Unfit;
  }
  const double rounded = round_half_away4(size);
  // An infinite height with |fit| makes the scaled size NaN, which passes the comparison above, so
  // NaN is tested for here. A size over the maximum is refused rather than lowered: without |fit|,
  // a box 1450 high is the tallest accepted, apart from rounding.
  if (std::isnan(rounded) || rounded < kMinLabelSize || rounded > kMaxLabelSize) return LabelRefusal::Unfit;
  return LabelFitted{rounded};
}

std::string write_pdf_number(double v) {
  const double r = round_half_away4(v);
  // The longest finite double has 309 digits before the point; a sign, the point and four decimals
  // still fit.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 4);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
  // Zeros are stripped only after a decimal point: 12.5000 becomes 12.5 and 20.0000 becomes 20.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.00001 rounds to negative zero and arrives here as "-0".
  if (s.empty() || s == "-0") return "0";
  return s;
}

void write_literal_string(std::string& out, std::string_view bytes) {
  out += '(';
  for (char c : bytes) {
    // An unescaped closing parenthesis could end the string early, and the bytes after it would be
    // read as operators.
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  out += ')';
}

// Returns one complete text object, black and on a single line, or none if the text cannot be
// encoded. It selects /VeskarLabel, so the page's resources must hold a font of that name.
std::optional<std::string> label_drawing(const PlacedLabel& label, double x, double y, double /*width*/,
                                         double height) {
  auto bytes = encode_winansi(label.text);
  if (!bytes) return std::nullopt;
  std::string out = "BT /VeskarLabel ";
  out += write_pdf_number(label.font_size);
  out += " Tf 0 g ";
  out += write_pdf_number(x + 1);
  out += ' ';
  // The baseline sits 6/29 of the height above the bottom edge: 6 units up in a box 29 high, where
  // the unshrunk size is 20.
  out += write_pdf_number(y + height * 6 / 29);
  out += " Td ";
  write_literal_string(out, *bytes);
  out += " Tj ET\n";
  return out;
}

Dictionary label_font_dict() {
  Dictionary d;
  d.set("Type", Object::name("Font"));
  d.set("Subtype", Object::name("Type1"));
  d.set("BaseFont", Object::name("Helvetica"));
  d.set("Encoding", Object::name("WinAnsiEncoding"));
  return d;
}

// Equal entry counts plus a match for each label entry mean the dictionaries hold the same
// entries, so a font with one extra key is refused. Values must be direct names; a reference to an
// equal name does not match.
bool is_label_font(const Dictionary& dict) {
  const Dictionary label = label_font_dict();
  if (dict.size() != label.size()) return false;
  for (const DictEntry& entry : label.entries()) {
    const Object* value = dict.get(entry.key);
    if (value == nullptr) return false;
    const std::string* name = value->as_name();
    if (name == nullptr || *name != *entry.value.as_name()) return false;
  }
  return true;
}

bool is_plain_token(std::string_view text, size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Pages are edited one after another, so an error on a later page returns with earlier pages
// already changed. The work list points into |labels| and |layer|, which must stay unchanged
// during the call.
Result<void, EngineError> draw_labels_and_layer(Document& doc, std::span<const ObjectId> pages,
                                                std::span<const RegionSpec> regions,
                                                std::span<const PlacedLabel> labels, const TextLayerPlan* layer) {
  // Group by page; std::map keeps ascending page order, each page once.
  struct PageWork {
    const LayerPagePlan* layer = nullptr;
    std::vector<const PlacedLabel*> labels;
  };
  std::map<size_t, PageWork> work;
  for (const PlacedLabel& label : labels) {
    if (label.region >= regions.size()) return fail(EngineError::pdf("a label names no region"));
    work[regions[label.region].page].labels.push_back(&label);
  }
  if (layer != nullptr) {
    for (const LayerPagePlan& plan : layer->pages) work[plan.page].layer = &plan;
  }

  // The map is ordered, so testing its largest key covers every page, and this happens before the
  // document is touched.
  if (!work.empty() && work.rbegin()->first >= pages.size()) {
    return fail(EngineError::pdf("a drawn stream's page is out of range"));
  }

  for (auto& [page_index, page] : work) {
    const ObjectId page_id = pages[page_index];
    const std::string page_no = std::to_string(page_index + 1);

    std::vector<std::string> appended;
    std::vector<std::string> fonts_to_add;
    if (page.layer != nullptr) {
      const OcrAssertion& a = layer->declaration.assertion;
      appended.push_back(write_text_layer(page.layer->words, a.engine, a.version, a.lang));
      fonts_to_add.emplace_back("VeskarOcr");
    }
    if (!page.labels.empty()) {
      // Labels are drawn in region order; those of one region keep the caller's order.
      std::stable_sort(page.labels.begin(), page.labels.end(),
                       [](const PlacedLabel* l, const PlacedLabel* r) { return l->region < r->region; });
      std::string drawing;
      for (const PlacedLabel* label : page.labels) {
        const RegionSpec& region = regions[label->region];
        auto one = label_drawing(*label, region.x, region.y, region.width, region.height);
        if (!one) return fail(EngineError::pdf("a label cannot be encoded"));
        drawing += *one;
      }
      appended.push_back(std::move(drawing));
      fonts_to_add.emplace_back("VeskarLabel");
    }
    const std::string noun = page.layer != nullptr ? "a recognised-text layer" : "a replacement label";

    auto resources = page_resources_copy(doc, page_id);
    if (!resources.ok()) return fail(resources.take_error());
    auto fonts = page_fonts_copy(doc, *resources);
    if (!fonts.ok()) return fail(fonts.take_error());
    for (const std::string& name : fonts_to_add) {
      // Replacing an existing font of this name would change how the page's own text is drawn. All
      // names are tested before one is set.
      if (fonts->has(name)) {
        return fail(EngineError::pdf("page " + page_no + " already uses a font named /" + name + ", so " + noun +
                                     " cannot be drawn on it"));
      }
    }
    for (const std::string& name : fonts_to_add) fonts->set(name, Object(label_font_dict()));
    // The fonts go back as a direct dictionary inside the copied resources, so a font dictionary
    // shared with other pages stays as it was.
    resources->set("Font", Object(std::move(fonts).value()));

    auto contents = doc.page_contents(page_id);
    const ContentBalance balance = contents.ok() ? content_balance(doc, *contents) : ContentBalance{};
    // Unless the content's open and unmatched operators are known, the padding below cannot be
    // worked out.
    if (!contents.ok() || balance.status == BalanceStatus::Ambiguous) {
      return fail(EngineError::pdf("page " + page_no + " content could not be read unambiguously, so " + noun +
                                   " cannot be placed on it"));
    }

    const BalancePadding pad = balance_padding(balance);
    // The prefix supplies openers and the suffix closers, so that the new drawing does not inherit
    // state left open by the page. With saves_before at 2 the prefix starts "q\nq\n".
    std::string prefix = repeat("q\n", pad.saves_before);
    prefix += repeat("/" + std::string(kPaddingTag) + " BMC\n", pad.marked_before);
    prefix += repeat("BX\n", pad.compat_before);
    // The newline keeps the last token of the existing content apart from the first closing
    // operator, and ends a comment left open there.
    std::string suffix = "\n";
    if (pad.end_text) suffix += "ET\n";
    suffix += repeat("EX\n", pad.compat_after);
    suffix += repeat("EMC\n", pad.marked_after);
    suffix += repeat("Q\n", pad.saves_after);

    // Each part is bounded by 32 MiB, so the sum cannot overflow.
    size_t total = prefix.size() + balance.joined_size + suffix.size();
    // One byte more is counted for each added stream, as room for a separator.
    for (const std::string& s : appended) total += s.size() + 1;
    if (total > kMaxPageContentWithDrawing) {
      return fail(EngineError::pdf("page " + page_no + " content is too large to place " + noun + " on it"));
    }

    Array new_contents;
    std::vector<std::string> new_streams;
    new_streams.push_back(std::move(prefix));
    new_streams.push_back(std::move(suffix));
    for (std::string& s : appended) new_streams.push_back(std::move(s));
    std::vector<ObjectId> ids;
    for (std::string& data : new_streams) {
      auto id = doc.add(Object(new_content_stream(ContentBytes{std::move(data)})));
      if (!id.ok()) return fail(EngineError::pdf(noun + " page: " + id.error().text()));
      ids.push_back(*id);
    }
    // The first id is the prefix and the second the suffix. The final order is prefix, existing
    // streams, suffix, text layer, labels, so the additions come after the balanced content.
    // Existing streams are only referred to again, not rewritten.
    new_contents.push_back(Object(ids[0]));
    for (const ObjectId& existing : *contents) new_contents.push_back(Object(existing));
    for (size_t k = 1; k < ids.size(); ++k) new_contents.push_back(Object(ids[k]));

    auto page_obj = doc.get_mut(page_id);
    if (!page_obj.ok()) return fail(EngineError::pdf(noun + " page: " + page_obj.error().text()));
    Dictionary* page_dict = page_obj.value()->as_dict();
    if (page_dict == nullptr) {
      return fail(EngineError::pdf(
          noun + " page: " + PdfError::type("page " + object_id_text(page_id) + " is not a dictionary").text()));
    }
    page_dict->set("Contents", Object(std::move(new_contents)));
    page_dict->set("Resources", Object(std::move(resources).value()));
  }
  return {};
}

}  // namespace veskar
