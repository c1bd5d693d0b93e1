/*
 * Searches the earlier saved states of a PDF for values that the pages of the current document do
 * not show. The walk goes from the newest earlier revision to the oldest, and reads each one
 * twice: as a document loaded from the bytes up to its end marker, and as objects carved from the
 * bytes it added. Carved objects that still stand unchanged in the current document are skipped.
 * The seen values and freed object numbers carry over from revision to revision, so the order
 * matters. A revision that could not be read in full is listed as unscanned, even if it gave hits.
 */
#include "veskar/detect/earlier_revision_scan.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "veskar/base/utf8.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/raw_carving.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

constexpr std::string_view kEarlierLocation = "prior-revision";
// Bounds the work on long filter lists: a longer chain is taken to use a predictor, and entries of
// a parameter list past this count are not looked at.
constexpr size_t kMaxFiltersChecked = 4;

// EarlierScanContext: what the search of one revision's carved objects shares.
struct EarlierScanContext {
  std::span<const Detector> detectors;
  const RegexLimits* limits = nullptr;
  // Shared by all revisions of one scan, as are the hits, so a value is reported once however many
  // revisions hold it. The reasons and page streams below belong to a single revision.
  SeenValues* seen = nullptr;
  std::vector<LocatedHit>* hits = nullptr;
  RevisionReasons* reasons = nullptr;
  const std::set<ObjectId>* page_streams = nullptr;
  // The document against which references inside the object are resolved: the revision's own when
  // it loads, otherwise the layer the object was carved with.
  const Document* document = nullptr;
  DecodeBudget* budget = nullptr;
};

// A cheap test that spares the regex search. Text with neither an @ nor an ASCII digit is not
// searched by detect_earlier_text, so a detector that needs neither finds nothing through that
// path.
bool has_at_or_digit(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c == '@' || (c >= '0' && c <= '9'); });
}

void detect_earlier_text(EarlierScanContext& c, std::string_view bytes) {
  if (!has_at_or_digit(bytes)) return;
  // A search cut short by a matching limit has not read the text.
  if (detect_in_text(bytes, kEarlierLocation, c.detectors, *c.seen, *c.hits, *c.limits))
    c.reasons->insert(RevisionReason::UnreadableText);
}

void detect_earlier_string(EarlierScanContext& c, std::string_view bytes) {
  detect_earlier_text(c, text_string_bytes(bytes));
}

// Clearing the lowest bit of the size drops an odd last byte, so only whole two-byte units are
// read: 5 bytes become 4.
std::string utf16be_lossy(std::string_view bytes) {
  std::string out;
  append_utf16(out, bytes.substr(0, bytes.size() & ~size_t{1}), true, false);
  return out;
}

bool is_text_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// At least 70 percent must be printable ASCII, tab or line breaks. Whole-number products avoid
// rounding: 7 of 10 gives 700 against 700 and passes. Empty input passes as well.
bool mostly_printable(std::string_view bytes) {
  const size_t printable = static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7E);
  }));
  return printable * 100 >= bytes.size() * 70;
}

// Reads one stream several ways, since its purpose may be unknown: as plain bytes, as UTF-16, as
// string literals and, if it looks like page content, as text drawn with its fonts. Repeats
// between these readings are dropped through the seen values.
void scan_stream_text(EarlierScanContext& c, const Stream& stream, std::optional<ObjectId> id) {
  const Document& doc = *c.document;
  const auto type = resolve_name(doc, stream.dict.get("Type"));
  if (type && *type == "XRef") return;
  if (stream_filter_parms_disagree(doc, stream.dict)) c.reasons->insert(RevisionReason::Undecoded);
  // Placed after the parameter check, so a disagreement is still recorded for such a stream
  // although its data is not read here.
  if (type && *type == "VeskarObjStm") return;
  const bool image = is_image_codec_filter(doc, stream);
  const DecodedStream decoded = c.budget->decode(doc, stream, kEarlierStreamDecodeCap);
  // Image codec streams are exempt, so a picture that is left undecoded does not mark the revision
  // as unscanned.
  if (decoded.status != DecodeStatus::Complete && !image) c.reasons->insert(RevisionReason::Undecoded);
  const std::string_view data = decoded.data;
  if (!image) {
    detect_earlier_text(c, data);
    // The UTF-16 text may begin at an odd byte, so both alignments are tried. In the bytes 20 00
    // 41 00 42 only the reading from offset 1 gives A and B.
    for (size_t offset = 0; offset < 2 && offset < data.size(); ++offset)
      detect_earlier_text(c, utf16be_lossy(data.substr(offset)));
  }
  std::vector<std::string> strings;
  (void)lex_string_literals(data, strings);
  for (const std::string& s : strings) detect_earlier_string(c, s);

  if (decoded.status != DecodeStatus::Complete || !shows_text_operators(data)) return;
  // These streams were already read by the page scan of this revision. Nested objects and those
  // from a container come without an id, so they are not skipped.
  if (id && c.page_streams->count(*id) != 0) return;
  auto ops = parse_content(data);
  if (!ops) {
    // Binary data can contain the operator letters by chance, so a failed parse counts only when
    // the data looks like text.
    if (mostly_printable(data)) c.reasons->insert(RevisionReason::UnreadableText);
    return;
  }
  const Dictionary* resources = resolve_dict(doc, stream.dict.get("Resources"));
  // Without resources of its own the stream names fonts that cannot be looked up, so its character
  // codes cannot be turned into text.
  if (resources == nullptr) {
    c.reasons->insert(RevisionReason::UnreadableText);
    return;
  }
  const FontResources fonts = resource_fonts(doc, *resources);
  // Doubtful fonts are recorded but do not stop the reading; what can be mapped is still searched
  // below.
  bool unverified = fonts.unreadable;
  for (const auto& [name, font] : fonts.fonts) unverified = unverified || font->cmap_unverified;
  if (unverified) c.reasons->insert(RevisionReason::UnreadableText);
  const ExtractedText text = extract_page_text(*ops, fonts.fonts);
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph != nullptr && glyph->unmappable) c.reasons->insert(RevisionReason::UnreadableText);
    }
  }
  const FlatPage flat = flatten_page(text.shown);
  // Goes directly to the detectors, without the test for an @ or digit that detect_earlier_text
  // applies.
  if (detect_in_text(flat.text, kEarlierLocation, c.detectors, *c.seen, *c.hits, *c.limits))
    c.reasons->insert(RevisionReason::UnreadableText);
}

// Walks nested values down to the strings. A depth equal to the limit is still read; one more
// records TooDeep and drops that branch only. Dictionary keys are not searched, and references are
// not followed, so objects that point at each other cannot cause a loop.
void scan_earlier_object(EarlierScanContext& c, const Object& object, size_t depth, std::optional<ObjectId> id) {
  if (depth > kEarlierObjectMaxDepth) {
    c.reasons->insert(RevisionReason::TooDeep);
    return;
  }
  switch (object.kind()) {
    case ObjectKind::String:
      detect_earlier_string(c, object.as_string()->bytes);
      return;
    case ObjectKind::Array:
      for (const Object& e : *object.as_array()) scan_earlier_object(c, e, depth + 1, std::nullopt);
      return;
    case ObjectKind::Dictionary:
      for (const DictEntry& e : object.as_dict()->entries()) scan_earlier_object(c, e.value, depth + 1, std::nullopt);
      return;
    case ObjectKind::Stream: {
      const Stream& stream = *object.as_stream();
      for (const DictEntry& e : stream.dict.entries()) scan_earlier_object(c, e.value, depth + 1, std::nullopt);
      scan_stream_text(c, stream, id);
      return;
    }
    default:
      return;
  }
}

// page_text_incomplete: the page scan of a revision did not read its text in full.
bool page_text_incomplete(const PageScan& scan) {
  if (!scan.unreadable_pages.empty() || scan.unmapped_code || scan.unverified_codespace) return true;
  // A page with raster content counts as read only if it also has enough visible text; a page
  // absent from visible_units counts as having none. The stripe pages must be sorted, because they
  // are looked up by binary search.
  for (size_t page : scan.raster_pages) {
    const auto it = scan.visible_units.find(page);
    const size_t units = it != scan.visible_units.end() ? it->second : 0;
    // Stripes hold no writing: beside text, the page is read in full.
    if (units > 0 && std::binary_search(scan.stripe_pages.begin(), scan.stripe_pages.end(), page)) continue;
    // 99 units still count as too little text, 100 as enough.
    if (units <= 99) return true;
  }
  return false;
}

// A page list or page that cannot be read adds nothing. The set is then smaller, which leads to
// more streams being scanned, not fewer.
std::set<ObjectId> page_content_streams(const Document& doc) {
  std::set<ObjectId> ids;
  auto pages = doc.page_ids();
  if (!pages) return ids;
  for (ObjectId page : *pages) {
    if (auto contents = doc.page_contents(page)) ids.insert(contents->begin(), contents->end());
  }
  return ids;
}

// still_current: the current document holds an equal object under the same
// number and generation, and neither number was freed since.
bool still_current(const Document* current, const std::set<uint32_t>& freed, const CarvedObject& object) {
  if (current == nullptr) return false;
  // Tested before the lookup: a number freed by a newer revision makes the object an old one, even
  // if the current document has an equal object under it. The same holds for the container it was
  // stored in.
  if (freed.count(object.number) != 0) return false;
  if (object.container && freed.count(*object.container) != 0) return false;
  const Object* now = current->find(ObjectId{object.number, object.generation});
  if (now == nullptr) return false;
  if (object.value.kind() == ObjectKind::Stream) return now->kind() == ObjectKind::Stream && *now == object.value;
  return *now == object.value;
}

std::optional<Document> load_plain(std::string_view bytes) {
  auto loaded = Document::load(bytes);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

}  // namespace

// Strings that begin with the bytes FE FF are UTF-16 and are converted without that mark; others
// are returned byte for byte.
std::string text_string_bytes(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF)
    return utf16be_lossy(bytes.substr(2));
  return std::string(bytes);
}

bool is_image_codec_filter(const Document& doc, const Stream& stream) {
  const Object* filter = resolve_object(doc, stream.dict.get("Filter"));
  if (filter == nullptr) return false;
  if (const Array* chain = filter->as_array()) {
    // A codec behind another filter does not count, so a failed decode of such a chain is still
    // recorded by scan_stream_text.
    if (chain->size() != 1) return false;
    filter = resolve_object(doc, &(*chain)[0]);
    if (filter == nullptr) return false;
  }
  const std::string* name = filter->as_name();
  return name != nullptr &&
         (*name == "DCTDecode" || *name == "JPXDecode" || *name == "JBIG2Decode" || *name == "CCITTFaxDecode");
}

// Looks for a BT operator and a text-showing operator, each set off by white space or delimiters,
// without parsing. BT (Hi) Tj ET passes, while the BT in SUBTLE fails because a letter stands
// before it. The order of the two operators is not checked.
bool shows_text_operators(std::string_view b) {
  auto before_bt = [](uint8_t c) { return is_text_white(c) || c == ')' || c == ']' || c == '>'; };
  auto after_bt = [](uint8_t c) { return is_text_white(c) || c == '/' || c == '[' || c == '<' || c == '('; };
  bool bt = false;
  for (size_t at = b.find("BT"); at != std::string_view::npos && !bt; at = b.find("BT", at + 1)) {
    const bool left = at == 0 || before_bt(static_cast<uint8_t>(b[at - 1]));
    const bool right = at + 2 >= b.size() || after_bt(static_cast<uint8_t>(b[at + 2]));
    bt = left && right;
  }
  if (!bt) return false;
  for (size_t i = 1; i < b.size(); ++i) {
    if (!before_bt(static_cast<uint8_t>(b[i - 1]))) continue;
    size_t len = 0;
    if (b[i] == '\'' || b[i] == '"') {
      len = 1;
    } else if (b[i] == 'T' && i + 1 < b.size() && (b[i + 1] == 'j' || b[i + 1] == 'J')) {
      len = 2;
    } else {
      continue;
    }
    // The end of the data closes an operator just as white space does.
    if (i + len >= b.size() || is_text_white(static_cast<uint8_t>(b[i + len]))) return true;
  }
  return false;
}

// True when filter and parameters have different shapes, one a list and the other not, and the
// parameters name a predictor. The filter list [FlateDecode] with a plain dictionary holding
// Predictor 12 disagrees; the single name FlateDecode with the same dictionary does not.
bool stream_filter_parms_disagree(const Document& doc, const Dictionary& dict) {
  static constexpr std::array<std::string_view, 13> kNoPredictor = {
      "RunLengthDecode",
      "ASCIIHexDecode",
      "ASCII85Decode",
      "DCTDecode",
      "CCITTFaxDecode",
      "JPXDecode",
      "JBIG2Decode",
      "Crypt",
      "RL",
      "AHx",
      "A85",
      "DCT",
      "CCF",
  };
  // A filter that is missing or not a name is taken to use a predictor, so doubt leads on to the
  // parameter check.
  auto takes_predictor = [&](const Object* value) {
    const std::string* name = value != nullptr ? value->as_name() : nullptr;
    return name == nullptr || std::find(kNoPredictor.begin(), kNoPredictor.end(), *name) == kNoPredictor.end();
  };
  auto uses_predictor = [&](const Object* value) {
    const Dictionary* parms = value != nullptr ? value->as_dict() : nullptr;
    if (parms == nullptr || !parms->has("Predictor")) return false;
    const Object* predictor = resolve_object(doc, parms->get("Predictor"));
    if (predictor == nullptr || predictor->is_null()) return false;
    const auto n = predictor->as_integer();
    // Predictor 1 means no prediction in PDF. Any other value counts as one, including a value
    // that is not an integer.
    return !(n && *n == 1);
  };
  if (!dict.has("Filter") || !dict.has("DecodeParms")) return false;
  const Object* filter = resolve_object(doc, dict.get("Filter"));
  const Object* parms = resolve_object(doc, dict.get("DecodeParms"));
  if (filter == nullptr || parms == nullptr) return false;
  bool filter_is_array = false;
  if (const Array* chain = filter->as_array()) {
    filter_is_array = true;
    bool takes = chain->size() > kMaxFiltersChecked;
    for (size_t i = 0; !takes && i < chain->size(); ++i) takes = takes_predictor(resolve_object(doc, &(*chain)[i]));
    if (!takes) return false;
  } else if (filter->as_name() != nullptr) {
    if (!takes_predictor(filter)) return false;
  } else {
    return false;
  }
  if (parms->as_dict() != nullptr) return filter_is_array && uses_predictor(parms);
  if (const Array* list = parms->as_array()) {
    if (filter_is_array) return false;
    for (size_t i = 0; i < std::min(list->size(), kMaxFiltersChecked); ++i)
      if (uses_predictor(resolve_object(doc, &(*list)[i]))) return true;
  }
  return false;
}

EarlierRevisionScan scan_earlier_revisions(std::string_view bytes) {
  DecodeBudget budget;
  return scan_earlier_revisions(bytes, compile_detectors(), budget);
}

EarlierRevisionScan scan_earlier_revisions(std::string_view bytes, std::span<const Detector> detectors,
                                           DecodeBudget& budget, const PageScan* current_pages,
                                           const RegexLimits& limits) {
  EarlierRevisionScan out;
  const std::vector<uint64_t> ends = find_eof_markers(bytes).ends;
  const size_t n = ends.size();
  // The last marker closes the current document, so a file needs at least two to hold an earlier
  // revision. The n - 2 index below relies on this.
  if (n < 2) return out;

  SeenValues seen;
  const std::optional<Document> current = load_plain(bytes);
  // Values found on the current pages are marked as seen first, so they are not reported as left
  // over from an earlier revision. A page scan passed in by the caller saves doing it again here.
  if (current) {
    std::optional<PageScan> own;
    if (current_pages == nullptr) own = detect_pages(*current, detectors, limits);
    const PageScan& scan = current_pages != nullptr ? *current_pages : *own;
    for (const PageHit& hit : scan.hits) seen.emplace(hit.kind, hit.text);
  }
  const Document* current_doc = current ? &*current : nullptr;

  FreedNumbers newest = read_freed_numbers(bytes.substr(ends[n - 2], ends[n - 1] - ends[n - 2]));
  std::set<uint32_t> freed = std::move(newest.numbers);
  bool newer_xref_incomplete = !newest.complete;

  uint64_t total = 0;
  // Starts at n - 2 and ends at 0: the test reads k before lowering it, so the unsigned counter
  // stops without wrapping into the body.
  for (size_t k = n - 1; k-- > 0;) {
    RevisionReasons reasons;
    // Adds up the prefix lengths, since each revision is loaded from the start of the file. With
    // ends at 100, 250 and 400 the total is 250, then 350. The sum stops at the largest value
    // instead of wrapping, which would let older revisions back under the budget.
    total =
        ends[k] > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + ends[k];
    const size_t slice_start = k == 0 ? 0 : ends[k - 1];
    const std::string_view slice = bytes.substr(slice_start, ends[k] - slice_start);
    // The newest earlier revisions come first. If the limit were 3 and n were 10, k = 8, 7 and 6
    // would be scanned and 5 skipped, as 5 + 3 + 1 is below 10. Once either limit is passed, it
    // holds for the older ones too.
    if (total > kEarlierScanByteBudget || k + kEarlierScanMaxRevisions + 1 < n) {
      out.unscanned_revisions.push_back(k);
      continue;
    }
    const std::optional<Document> prefix = load_plain(bytes.substr(0, ends[k]));
    if (prefix) {
      const PageScan scan = detect_pages(*prefix, detectors, limits);
      for (const PageHit& hit : scan.hits) {
        if (seen.emplace(hit.kind, hit.text).second)
          out.hits.push_back(LocatedHit{std::string(kEarlierLocation), hit.kind, hit.text});
      }
      if (page_text_incomplete(scan)) reasons.insert(RevisionReason::PageText);
    }
    // With an unread part in a newer cross-reference, the freed numbers may be incomplete, so an
    // object could be skipped as current when it is not.
    if (newer_xref_incomplete) reasons.insert(RevisionReason::Unreadable);

    CarvedIncrement carved;
    // Strings and streams carved from an encrypted file would be searched as ciphertext, so no
    // objects are carved and the reason is recorded instead. A slice without object headers has
    // nothing to miss.
    if (current_doc != nullptr && current_doc->encrypted() && !find_object_headers(slice).empty()) {
      reasons.insert(RevisionReason::Encrypted);
    } else {
      carved = carve_increment_objects(slice, prefix ? &*prefix : current_doc);
      reasons.insert(carved.reasons.begin(), carved.reasons.end());
    }
    const std::set<ObjectId> page_streams = prefix ? page_content_streams(*prefix) : std::set<ObjectId>{};
    for (const CarvedObject& object : carved.objects) {
      if (still_current(current_doc, freed, object)) {
        // A failure to read part of the object is recorded even though its value is skipped as
        // unchanged.
        if (object.lexing_failed) reasons.insert(RevisionReason::Unreadable);
        continue;
      }
      EarlierScanContext c;
      c.detectors = detectors;
      c.limits = &limits;
      c.seen = &seen;
      c.hits = &out.hits;
      c.reasons = &reasons;
      c.page_streams = &page_streams;
      c.document = prefix ? &*prefix : carved.layers[object.layer].get();
      c.budget = &budget;
      if (c.document == nullptr) {
        reasons.insert(RevisionReason::Unreadable);
        continue;
      }
      const std::optional<ObjectId> id =
          object.container ? std::nullopt : std::optional<ObjectId>(ObjectId{object.number, object.generation});
      scan_earlier_object(c, object.value, 0, id);
      for (const std::string& s : object.extra_strings) detect_earlier_string(c, s);
    }

    // Read after this revision's objects have been handled, so the numbers it frees count only
    // against older revisions.
    FreedNumbers own = read_freed_numbers(slice);
    freed.insert(own.numbers.begin(), own.numbers.end());
    if (!own.complete) newer_xref_incomplete = true;
    if (!reasons.empty()) out.unscanned_revisions.push_back(k);
  }
  // The walk adds indexes from high to low; callers get them in rising order.
  std::sort(out.unscanned_revisions.begin(), out.unscanned_revisions.end());
  return out;
}

}  // namespace veskar
