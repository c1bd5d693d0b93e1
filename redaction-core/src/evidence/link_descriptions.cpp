/*
 * Drops from a list of label sources those whose words the page itself already shows, leaving
 * labels with wording nobody can see drawn. Bookmark titles are compared with the folded letters
 * of whole pages, link descriptions with just the glyphs centred in the link's rectangle. Both
 * passes edit the caller's LabelSources in place and draw on the caller's DecodeBudget for page
 * content. A page that cannot be decoded in full yields no text, so it gives no reason to drop a
 * label; doubt keeps the label in the list.
 */
#include "veskar/evidence/link_descriptions.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// Passed for each content stream separately, not for the page's joined content.
constexpr size_t kLinkPageDecodeCap = 16'777'216;

// page_shown: the texts a page's own content shows, in content order; none
// when its content cannot be read in full.
std::vector<ShownText> page_shown(const Document& doc, ObjectId page, DecodeBudget& budget) {
  auto ids = doc.page_contents(page);
  if (!ids.ok()) return {};
  std::string joined;
  for (ObjectId id : *ids) {
    const Object* value = doc.find(id);
    // An entry that is missing or no stream is passed over, whereas a stream that decodes only in
    // part empties the result for the whole page.
    if (value == nullptr || value->as_stream() == nullptr) continue;
    const DecodedStream part = budget.decode(doc, *value->as_stream(), kLinkPageDecodeCap);
    if (part.status != DecodeStatus::Complete) return {};
    joined += part.data;
    // The line feed keeps the last token of one stream apart from the first of the next; without
    // it "ET" and "BT" would be read as "ETBT".
    joined += '\n';
  }
  auto ops = decode_content(joined);
  if (!ops.ok()) return {};
  const PageFonts fonts = page_font_map(doc, page);
  return extract_page_text(*ops, fonts.fonts).shown;
}

// PageGlyphs: the glyphs a page's own content shows, in content order.
std::vector<PlacedGlyph> page_glyphs(const Document& doc, ObjectId page, DecodeBudget& budget) {
  std::vector<PlacedGlyph> glyphs;
  for (const ShownText& shown : page_shown(doc, page, budget)) {
    for (const ShownItem& item : shown.items) {
      if (const auto* glyph = std::get_if<PlacedGlyph>(&item)) glyphs.push_back(*glyph);
    }
  }
  return glyphs;
}

// drawn_inside: the text of the glyphs whose centre lies inside |rect|.
std::string drawn_inside(const std::vector<PlacedGlyph>& glyphs, const Rect& rect) {
  std::string out;
  for (const PlacedGlyph& glyph : glyphs) {
    const Rect box = glyph.box.normalized();
    // A glyph counts by its centre: a box from x 10 to 20 has centre 15, so it is inside a
    // rectangle starting at 14 and outside one starting at 16.
    if (!glyph.text || !rect.contains_point((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)) continue;
    out += *glyph.text;
  }
  return out;
}

// folded_letters: |text| as titles and pages are compared: letters and
// digits only, case-folded, accents and ligatures read as their letters.
std::string folded_letters(std::string_view text) { return compact_alphanumeric(normalise_for_matching(text)); }

// ShownLetters: the folded letters each page shows, read once per page: as
// drawn, then a line feed (which no folded text holds, so no title runs
// across it), then in reading order.
class ShownLetters {
 public:
  ShownLetters(const Document& doc, DecodeBudget& budget, const UnseenText& unseen)
      : doc_(doc), budget_(budget), unseen_(unseen), pages_(page_list(doc)) {}

  size_t page_count() const { return pages_.pages.size(); }

  // on_page: whether page |index| (from 0) shows |wanted|.
  bool on_page(size_t index, std::string_view wanted) {
    auto it = pages_read_.find(index);
    if (it == pages_read_.end()) it = pages_read_.emplace(index, read(index)).first;
    return it->second.find(wanted) != std::string::npos;
  }

  // anywhere: whether some page shows |wanted|; false once the search has
  // compared kBookmarkSearchWork characters.
  bool anywhere(std::string_view wanted) {
    if (!all_) {
      all_.emplace();
      for (size_t i = 0; i < pages_.pages.size(); ++i) {
        auto it = pages_read_.find(i);
        *all_ += it != pages_read_.end() ? it->second : read(i);
        *all_ += '\n';
      }
    }
    // The full length of the joined text is charged before each search, even when a match comes
    // early. A refused search answers false, which keeps the bookmark title in the list.
    if (compared_ + all_->size() > kBookmarkSearchWork) return false;
    compared_ += all_->size();
    return all_->find(wanted) != std::string::npos;
  }

 private:
  bool unseen_at(size_t index, const Rect& box) const {
    const auto it = unseen_.find(index);
    if (it == unseen_.end()) return false;
    const double x = (box.x0 + box.x1) / 2;
    const double y = (box.y0 + box.y1) / 2;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Rect& r) { return r.normalized().contains_point(x, y); });
  }

  // Folding runs after all glyph texts are joined, so a title split over several glyphs or show
  // operations still matches.
  std::string joined(size_t index, std::span<const ShownText> shown) const {
    std::string text;
    for (const ShownText& s : shown) {
      for (const ShownItem& item : s.items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph != nullptr && glyph->text && !unseen_at(index, glyph->box.normalized())) text += *glyph->text;
      }
    }
    return folded_letters(text);
  }

  std::string read(size_t index) {
    const std::vector<ShownText> shown = page_shown(doc_, pages_.pages[index], budget_);
    std::string letters = joined(index, shown);
    // The second copy finds titles whose letters were drawn out of order; without an ordering the
    // drawn order stands alone.
    if (std::optional<std::vector<ShownText>> ordered = reading_order(shown)) {
      letters += '\n';
      letters += joined(index, *ordered);
    }
    return letters;
  }

  const Document& doc_;
  DecodeBudget& budget_;
  const UnseenText& unseen_;
  PageList pages_;
  std::map<size_t, std::string> pages_read_;
  std::optional<std::string> all_;
  uint64_t compared_ = 0;
};

}  // namespace

void drop_drawn_bookmark_titles(const Document& doc, LabelSources& sources, DecodeBudget& budget,
                                const UnseenText& unseen) {
  ShownLetters letters(doc, budget, unseen);
  std::erase_if(sources.sources, [&](const LabelSource& source) {
    if (source.kind != LabelKind::bookmark_title || !source.text) return false;
    const std::string wanted = folded_letters(*source.text);
    // A title of punctuation alone folds to nothing, and an empty string is found in every text,
    // so it is kept here.
    if (wanted.empty()) return false;
    const std::optional<uint32_t> page = source.page;
    // The bookmark's target page is tried first, which avoids reading every page. Page numbers
    // count from 1, so page 3 is looked up at index 2.
    if (page && *page >= 1 && *page <= letters.page_count() && letters.on_page(*page - 1, wanted)) return true;
    return letters.anywhere(wanted);
  });
}

std::string link_normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of multi-byte characters are kept unchanged, without case folding; ASCII loses spaces
    // and punctuation, so "See p. 4" becomes "seep4".
    if (u >= 0x80) {
      out += c;
    } else if (std::isalnum(u) != 0) {
      out += static_cast<char>(std::tolower(u));
    }
  }
  return out;
}

void drop_drawn_link_descriptions(const Document& doc, LabelSources& sources, DecodeBudget& budget) {
  const PageList pages = page_list(doc);
  std::map<uint32_t, std::vector<PlacedGlyph>> glyphs;
  std::erase_if(sources.sources, [&](const LabelSource& source) {
    if (source.kind != LabelKind::annotation_description || !source.text || !source.page || !source.location.object)
      return false;
    const Dictionary* annot = resolve_dict(doc, doc.find(*source.location.object));
    if (annot == nullptr || resolve_name(doc, annot->get("Subtype")) != "Link") return false;
    const Array* rect_array = resolve_array(doc, annot->get("Rect"));
    const std::optional<std::vector<double>> n =
        rect_array != nullptr ? collect_numbers(doc, *rect_array) : std::nullopt;
    if (!n || n->size() != 4 || *source.page == 0 || *source.page > pages.pages.size()) return false;
    const std::string described = link_normalised(*source.text);
    // An empty description would equal the empty text of a rectangle with no glyphs in it.
    if (described.empty()) return false;
    auto cached = glyphs.find(*source.page);
    if (cached == glyphs.end()) {
      cached = glyphs.emplace(*source.page, page_glyphs(doc, pages.pages[*source.page - 1], budget)).first;
    }
    const Rect rect = Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]}.normalized();
    // The match must be exact: a description "Read more" over the drawn words "Read more here"
    // compares "readmore" with "readmorehere" and stays in the list.
    return link_normalised(drawn_inside(cached->second, rect)) == described;
  });
}

}  // namespace veskar
