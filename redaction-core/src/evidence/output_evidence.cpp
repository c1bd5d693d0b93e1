// The evidence gathering: every probe of a re-read PDF in one fixed order.
// Each probe that cannot read what it needs records that absence is not
// proven and the next one runs; only the text sweep's own load and the
// caller's progress callback end the call early.
#include "veskar/evidence/output_evidence.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "veskar/content/model.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/raw_carving.hpp"
#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/string_sweep.hpp"
#include "veskar/detect/text_sweep.hpp"
#include "veskar/detect/visible_text_match.hpp"
#include "veskar/evidence/field_appearance.hpp"
#include "veskar/evidence/glyph_readback.hpp"
#include "veskar/evidence/link_descriptions.hpp"
#include "veskar/evidence/undrawn_streams.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/verify/attachments.hpp"
#include "veskar/verify/hidden_content.hpp"
#include "veskar/verify/optional_content.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar {
namespace {

std::string number_text(uint64_t n) { return std::to_string(n); }

std::optional<std::string> type_name(const Document& doc, const Dictionary& dict, std::string_view key) {
  return resolve_name(doc, dict.get(key));
}

// 0-based page index of a page number counted from 1 (0 counts as 1).
uint64_t page_index(uint32_t page_number) { return page_number == 0 ? 0 : uint64_t{page_number} - 1; }

std::vector<uint64_t> widened(const std::vector<size_t>& pages) { return {pages.begin(), pages.end()}; }

template <class T>
void sort_unique(std::vector<T>& pages) {
  // Sorting has to come first, as std::unique removes only equal neighbours: {3, 1, 3} becomes {1,
  // 3, 3} and then {1, 3}.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}

// ---- optional content ------------------------------------------------------

OptionalContentEvidence optional_content_evidence(const Document& doc) {
  const OptionalContentResult hidden = hidden_optional_content(doc);
  // Hidden items outrank a parse error: what was found is reported as hidden, with the error added
  // to the sentence. Only when nothing hidden was found does the error alone make the result
  // unproven.
  if (!hidden.hidden_items.empty()) {
    std::string text = hidden_optional_content_sentence(hidden.hidden_items);
    if (hidden.first_error) text += "; the rest of the configuration could not be fully parsed";
    return {OptionalContentEvidence::Kind::hidden, std::move(text)};
  }
  if (!hidden.first_error) return {OptionalContentEvidence::Kind::clean, {}};
  return {OptionalContentEvidence::Kind::unproven, "optional-content layer configuration could not be parsed"};
}

// ---- attachments -----------------------------------------------------------

// attachments_state: 0 nothing but the allowed reserved attachments, 1 a
// foreign attachment, 2 not proven. A catalog without /Names, or /Names
// without /EmbeddedFiles, has no name-tree entries: only a /Names that is
// there but is no dictionary, or a tree that cannot be walked, is unproven.
uint8_t attachments_state(const Document& doc, std::span<const std::string> reserved) {
  auto catalog = doc.catalog();
  if (!catalog.ok() || catalog.value() == nullptr) return kTriStateNotProven;
  // A foreign attachment is remembered rather than returned at once, because anything unprovable
  // met later must win over it.
  bool foreign = false;
  if (const Object* names_value = catalog.value()->get("Names")) {
    const Dictionary* names = resolve_dict(doc, names_value);
    if (names == nullptr) return kTriStateNotProven;
    if (const Object* root = names->get("EmbeddedFiles")) {
      std::vector<NameTreeEntry> entries;
      IdSet visited;
      // A true result means the walk failed, so the entries gathered up to then cannot show that
      // the tree holds nothing else.
      if (walk_name_tree(doc, *root, 0, visited, entries)) return kTriStateNotProven;
      std::map<std::string, size_t> reserved_count;
      for (const NameTreeEntry& entry : entries) {
        const bool is_reserved = std::find(reserved.begin(), reserved.end(), entry.name) != reserved.end();
        if (!is_reserved) {
          foreign = true;
          continue;
        }
        if (const Dictionary* spec = resolve_dict(doc, &entry.value); spec != nullptr && rf_unprovable(doc, *spec))
          return kTriStateNotProven;
        // A reserved name may appear once. The first entry raises its count to 1 and passes; a
        // second raises it to 2, and which of the two is the expected attachment is no longer
        // settled.
        if (++reserved_count[entry.name] > 1) return kTriStateNotProven;
      }
    }
  }
  if (check_reserved_holders(doc, reserved)) return kTriStateNotProven;
  bool af_unprovable = false;
  bool af_foreign = false;
  for (const auto& [id, obj] : doc.objects()) scan_associated_files(doc, obj, reserved, af_unprovable, af_foreign);
  // The trailer is not one of the numbered objects the loop visits, so it is wrapped as an object
  // and scanned with the same two flags.
  scan_associated_files(doc, Object(doc.trailer()), reserved, af_unprovable, af_foreign);
  // The flags are judged only after every object and the trailer have been scanned, so the result
  // does not depend on object order: unprovable first, then foreign, then clear.
  if (af_unprovable) return kTriStateNotProven;
  return af_foreign || foreign ? kTriStateKnownKind : kTriStateClear;
}

// ---- annotations -----------------------------------------------------------

using NumberedPages = std::vector<std::pair<size_t, ObjectId>>;

// PageRead: a page dictionary, or the object model's reason it is none.
struct PageRead {
  // Either dict is set and error is empty, or dict is null and error says why; callers test dict
  // alone.
  const Dictionary* dict = nullptr;
  std::string error;
};

PageRead read_page(const Document& doc, ObjectId id) {
  auto got = doc.get(id);
  if (!got.ok()) return {nullptr, got.error().text()};
  if (const Dictionary* d = got.value()->as_dict()) return {d, {}};
  return {nullptr, std::string("the page object is a ") + object_kind_name(got.value()->kind()) + ", not a dictionary"};
}

// Combines two views of the annotations: lookups over the whole document give the starting state,
// then the walk over the pages can raise it to the known kind or end it as not proven. Nothing in
// the walk lowers it back to clear.
uint8_t annotations_state(const Document& doc, const PageList& pages, const NumberedPages& numbered) {
  if (!subtypeless_annotation_ids(doc).empty() || pages.incomplete) return kTriStateNotProven;
  uint8_t state = markup_annotation_ids(doc).empty() ? kTriStateClear : kTriStateKnownKind;
  for (const auto& [number, id] : numbered) {
    const PageRead page = read_page(doc, id);
    if (page.dict == nullptr) return kTriStateNotProven;
    // A page without /Annots has nothing to check, while one whose /Annots does not resolve to an
    // array leaves the question open.
    if (!page.dict->has("Annots")) continue;
    const Array* annots = page_annots_array(doc, *page.dict);
    if (annots == nullptr) return kTriStateNotProven;
    for (const Object& annot : *annots) {
      const std::optional<std::string> subtype = annotation_subtype(doc, annot);
      if (!subtype) return kTriStateNotProven;
      // The loop goes on after a markup annotation is found, since a later page or annotation that
      // cannot be read must still turn the answer into not proven.
      if (is_markup_subtype(*subtype)) state = kTriStateKnownKind;
    }
  }
  return state;
}

std::optional<std::string> unrecognized_annotation(const Document& doc, const PageList& pages,
                                                   const NumberedPages& numbered) {
  // Returns the sentence for the first obstacle or unknown subtype in page order; no value means
  // that every numbered page was read and each subtype was a handled one. An incomplete page list
  // is refused first, because the loop could only speak for the pages it was given.
  if (pages.incomplete)
    return "the page tree could not be fully read, so unrecognized annotation subtypes cannot be ruled out";
  for (const auto& [number, id] : numbered) {
    const std::string n = number_text(number);
    const PageRead page = read_page(doc, id);
    if (page.dict == nullptr) return "page " + n + " could not be re-read (" + page.error + ")";
    if (!page.dict->has("Annots")) continue;
    const Array* annots = page_annots_array(doc, *page.dict);
    if (annots == nullptr)
      return "page " + n +
             " /Annots could not be resolved to an array, so unrecognized annotation subtypes cannot be "
             "ruled out";
    for (const Object& annot : *annots) {
      const std::optional<std::string> subtype = annotation_subtype(doc, annot);
      if (!subtype)
        return "page " + n +
               " carries an annotation whose /Subtype could not be resolved to a name, so it cannot be "
               "ruled unrecognized";
      // Markup annotations, links and form widgets are the handled subtypes; the first annotation
      // of another subtype ends the search.
      if (is_markup_subtype(*subtype) || *subtype == "Link" || *subtype == "Widget") continue;
      // A PDF name can hold bytes that are not valid UTF-8, so the subtype is converted before it
      // goes into the message.
      return "page " + n + " carries a /" + utf8_lossy(*subtype) +
             " annotation with no reviewed handling path in this codebase";
    }
  }
  return std::nullopt;
}

// ---- actions ---------------------------------------------------------------

uint8_t actions_state(const Document& doc, bool any_action) {
  if (!any_action) return kTriStateClear;
  auto catalog = doc.catalog();
  if (!catalog.ok() || catalog.value() == nullptr) return kTriStateNotProven;
  const Dictionary& root = *catalog.value();
  if (const Object* open = root.get("OpenAction"); open != nullptr && !is_navigation_open_action(doc, *open))
    return kTriStateNotProven;
  if (const Object* names_value = root.get("Names")) {
    const Dictionary* names = resolve_dict(doc, names_value);
    // The mere presence of a /JavaScript name tree is enough; its entries are not looked at.
    if (names == nullptr || names->has("JavaScript")) return kTriStateNotProven;
  }
  // Both id sets are gathered once and handed to the check of each object, rather than being
  // worked out again inside the loop.
  const IdSet actions = action_object_ids(doc);
  const IdSet names = name_object_ids(doc);
  for (const auto& [id, obj] : doc.objects()) {
    if (has_non_link_action(doc, obj, actions, names)) return kTriStateNotProven;
  }
  if (has_non_link_action(doc, Object(doc.trailer()), actions, names)) return kTriStateNotProven;
  return kTriStateKnownKind;
}

// only_open_navigation: the catalog's /OpenAction is navigation, no other
// dictionary carries an action and no page has a link annotation (an
// actions state of plain links only has already ruled out scripts and
// other kinds).
bool only_open_navigation(const Document& doc) {
  auto catalog = doc.catalog();
  if (!catalog.ok() || catalog.value() == nullptr) return false;
  const Object* open = catalog.value()->get("OpenAction");
  if (open == nullptr || !is_navigation_open_action(doc, *open)) return false;
  const IdSet actions = action_object_ids(doc);
  const IdSet names = name_object_ids(doc);
  const DictPredicate acts = [&](const Dictionary& d) {
    // A link annotation counts even when it has no action of its own, since the result is meant to
    // say that opening the document is the sole navigation.
    if (d.has("AA") || resolve_name(doc, d.get("Subtype")) == "Link") return true;
    const Object* a = d.get("A");
    // An /A entry by itself is not enough, as other dictionaries may use that key for something
    // else; the value has to look like an action.
    return a != nullptr && is_action_like(*a, actions, names);
  };
  for (const auto& [id, obj] : doc.objects()) {
    if (any_dict_in_object(doc, obj, acts)) return false;
  }
  return !any_dict_in_dict(doc, doc.trailer(), acts);
}

// ---- unreferenced objects --------------------------------------------------

bool looks_like_text(std::string_view bytes) {
  size_t letters = 0;
  size_t printable = 0;
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    if ((c >= 33 && c <= 126) || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') ++printable;
  }
  // Needs at least 16 ASCII letters and nine printable bytes in ten, in whole numbers to avoid
  // rounding. For 100 bytes, 90 printable ones give 900 against 900 and pass; 89 give 890 and
  // fail.
  return letters >= 16 && printable * 10 >= bytes.size() * 9;
}

// Ignored means no sign of text was found or the kind is not examined, Text that the object
// carries or may carry text, and Unreadable that its stream could not be decoded in full.
enum class Unreferenced { Ignored, Text, Unreadable };

// Sorts one unreachable object, with the cheap tests on its dictionary first and decoding last, so
// the shared decode budget is spent only on streams that the dictionary does not settle.
Unreferenced classify_unreferenced(const Document& doc, const Object& obj, DecodeBudget& budget) {
  const Stream* stream = obj.as_stream();
  if (stream == nullptr) {
    // The linearization dictionary is not reachable from the catalog by design, so it is let
    // through before the string test.
    if (const Dictionary* dict = obj.as_dict(); dict != nullptr && dict->has("Linearized"))
      return Unreferenced::Ignored;
    return contains_string(obj) ? Unreferenced::Text : Unreferenced::Ignored;
  }
  const Dictionary& dict = stream->dict;
  const std::optional<std::string> type = type_name(doc, dict, "Type");
  const std::optional<std::string> subtype = type_name(doc, dict, "Subtype");
  // These two types must be tested before the string check: a cross-reference stream normally
  // carries the file's /ID strings and would otherwise be listed as text.
  if (type == "XRef" || type == "ObjStm") return Unreferenced::Ignored;
  // The string check comes ahead of the image and font test below, so an image whose dictionary
  // holds a string is still reported as text.
  if (contains_string(obj) || type == "Metadata" || type == "EmbeddedFile") return Unreferenced::Text;
  if (subtype == "Image" || type == "CMap" || subtype == "CIDFontType0C" || subtype == "OpenType" ||
      subtype == "Type1C" || dict.has("Length1") || dict.has("Length2") || dict.has("Length3") ||
      is_image_codec_filter(doc, *stream))
    return Unreferenced::Ignored;
  const DecodedStream decoded = budget.decode(doc, *stream, kUnreferencedStreamDecodeCap);
  if (decoded.status != DecodeStatus::Complete) return Unreferenced::Unreadable;
  // Text operators are looked for before the letter count, because a short content stream such as
  // "(Hi) Tj" shows text with only four letters, far below the 16 that looks_like_text asks for.
  if (shows_text_operators(decoded.data)) return Unreferenced::Text;
  if (decoded.data.empty()) return Unreferenced::Ignored;
  return looks_like_text(decoded.data) ? Unreferenced::Text : Unreferenced::Ignored;
}

void classify_unreferenced_objects(const Document& doc, DecodeBudget& budget, OutputEvidence& out) {
  const IdSet reachable = reachable_object_ids(doc);
  for (const auto& [id, obj] : doc.objects()) {
    // Only objects that cannot be reached are classified; the reachable ones are left to the other
    // probes.
    if (reachable.count(id) != 0) continue;
    switch (classify_unreferenced(doc, obj, budget)) {
      case Unreferenced::Text:
        out.unreferenced_text_objects.push_back(id);
        break;
      case Unreferenced::Unreadable:
        out.unreferenced_unreadable_objects.push_back(id);
        break;
      case Unreferenced::Ignored:
        break;
    }
  }
  // The object table is ordered by id, so both lists already ascend.
}

// ---- semantic text ---------------------------------------------------------

// ProblemList: the first kMaxSemanticTextProblems problems and how many more
// there were.
struct ProblemList {
  std::vector<std::string> kept;
  uint64_t dropped = 0;
  void push(std::string problem) {
    if (kept.size() < kMaxSemanticTextProblems) {
      // The text is moved in while there is room; later problems are only counted, and the count
      // stops at its maximum instead of wrapping to zero.
      kept.push_back(std::move(problem));
    } else if (dropped < std::numeric_limits<uint64_t>::max()) {
      ++dropped;
    }
  }
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) out += "; ";
      out += kept[i];
    }
    // With room for two problems and five pushed, the result reads "a; b; and 3 more (list
    // truncated)".
    if (dropped > 0) out += "; and " + number_text(dropped) + " more (list truncated)";
    return out;
  }
};

// Looks for replacement texts in three places: document dictionaries, embedded content streams,
// then page content. A finding returns at once and so outranks any reading problem collected
// before it. Problems matter only when the whole search ends without a finding, and then turn
// clean into unproven.
SemanticTextState semantic_text_state(const Document& doc, const PageList& pages, const NumberedPages& numbered,
                                      DecodeBudget& budget, LazyNeedleMatcher& removed) {
  // One matching budget covers all pages, so its use on earlier pages counts against later ones.
  MatchBudget match_budget;
  using Kind = SemanticTextState::Kind;
  if (has_semantic_text_strings(doc))
    return {Kind::in_document, std::nullopt,
            "a document dictionary still carries a string-shaped /ActualText, /Alt, or /E"};
  ProblemList problems;
  for (ObjectId id : embedded_content_stream_ids(doc)) {
    const std::string where = number_text(id.number) + " " + number_text(id.generation);
    const std::string found = "a Form XObject, pattern, or Type3 glyph stream (object " + where +
                              ") still carries an inline BDC/DP /ActualText, /Alt, or /E payload";
    const SharedStreamContentRead shared = shared_stream_marked_content_ops(doc, id, &budget);
    // This reference points into what the shared handle holds, so the handle has to stay alive for
    // as long as read is used.
    const StreamContentRead<ContentOp>& read = *shared;
    if (auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read)) {
      // In an embedded stream any such payload is a finding, without comparison with the removed
      // text, and it is reported for the document because the stream is not tied to a page here.
      if (any_marked_content_semantic_text(parsed->operations)) return {Kind::in_document, std::nullopt, found};
    } else if (std::holds_alternative<StreamMissing>(read)) {
      problems.push("stream " + where + " could not be read");
    } else if (std::holds_alternative<ContentUnparsable>(read)) {
      problems.push("stream " + where + " could not be decoded");
    } else if (auto* undecoded = std::get_if<StreamUndecoded>(&read)) {
      // What was decoded may already show a payload; only its absence stays
      // unproven.
      if (undecoded->partial) {
        auto partial_ops = decode_marked_content_lenient(*undecoded->partial);
        if (partial_ops.ok() && any_marked_content_semantic_text(partial_ops.value()))
          return {Kind::in_document, std::nullopt, found};
      }
      problems.push("stream " + where + " could not be fully decompressed");
    }
  }
  // Recorded as a problem rather than returned, so the pages that are known still get searched for
  // a payload.
  if (pages.incomplete) problems.push("the page tree could not be fully read");
  for (const auto& [number, id] : numbered) {
    const std::string n = number_text(number);
    auto contents = doc.page_contents(id);
    if (!contents.ok()) {
      problems.push("page " + n + " content could not be decoded");
      continue;
    }
    const SharedContentRead shared = shared_page_marked_content_ops(doc, contents.value(), &budget);
    const ContentRead<ContentOp>& read = *shared;
    if (auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read)) {
      // Page payloads, unlike those in embedded streams, are judged with the help of the
      // removed-text matcher, so the finding can depend on what was removed.
      const MarkedPayloadFinding finding = marked_payload_finding(parsed->operations, removed, match_budget);
      // The message names the page counted from 1 while the field holds an index from 0, so page 1
      // is stored as 0.
      if (auto text = marked_payload_page_text(finding, n)) return {Kind::on_page, uint64_t{number} - 1, *text};
    } else if (std::holds_alternative<ContentUnparsable>(read)) {
      problems.push("page " + n + " content could not be decoded");
    } else {
      problems.push("page " + n + " content could not be fully decompressed");
    }
  }
  if (problems.kept.empty()) return {Kind::clean, std::nullopt, {}};
  return {Kind::unproven, std::nullopt, "absence of inline semantic-text payloads not proven: " + problems.joined()};
}

// ---- labels and strings ----------------------------------------------------

LabelSourceSummary summarise_label_sources(const LabelSources& sources) {
  LabelSourceSummary out;
  // The total counts every source, while the entries stop at the limit, so a reader can tell from
  // the two that the list was cut.
  out.total = sources.sources.size();
  for (size_t i = 0; i < sources.sources.size() && i < kMaxLabelSourceEntries; ++i) {
    const LabelSource& s = sources.sources[i];
    LabelSourceEntry entry;
    // A source without a page leaves the entry's page unset, which is distinct from index 0, the
    // first page.
    if (s.page) entry.page = page_index(*s.page);
    entry.kind = s.kind;
    out.entries.push_back(entry);
  }
  out.incomplete = !sources.notes.empty();
  return out;
}

uint8_t label_match_value(const LabelMatchResult& match, bool collection_incomplete) {
  // A match stands even if the collection or the search was incomplete, since more reading could
  // not undo it. Incompleteness matters only when nothing matched.
  if (match.matched > 0) return kLabelMatchFound;
  if (match.inconclusive || collection_incomplete) return kLabelMatchNotProven;
  return kLabelMatchClean;
}

StringSweepState string_sweep_state(const std::optional<StringSweep>& sweep, const RemovedTextNeedles& needles) {
  StringSweepState out;
  if (!sweep) {
    out.kind = StringSweepState::Kind::unproven;
    return out;
  }
  // Findings are handled before the stop reason is looked at, so a sweep that ended early but
  // found something still reports found.
  if (!sweep->findings.empty()) {
    out.kind = StringSweepState::Kind::found;
    out.total = sweep->findings.size();
    for (size_t i = 0; i < sweep->findings.size() && i < kMaxStringSweepPages; ++i) {
      const std::optional<uint32_t>& page = sweep->findings[i].page;
      // The list keeps one item per finding, up to the limit, and a finding that belongs to no
      // page is kept as an empty value so that it is not lost.
      out.pages.push_back(page ? std::optional<uint64_t>(page_index(*page)) : std::nullopt);
    }
    return out;
  }
  // Removed text that could not be read could not be searched for; that is
  // only moot when there was no string to search.
  const bool all_readable = needles.glyphs_without_text == 0 && needles.removals_without_text == 0;
  const bool finished = !sweep->stop_reason;
  // Clean needs a sweep that ran to its end. With one removal whose text could not be read, it
  // also needs that no strings were there to check; a single checked string then makes the result
  // unproven.
  out.kind = finished && (all_readable || sweep->strings_checked == 0) ? StringSweepState::Kind::clean
                                                                       : StringSweepState::Kind::unproven;
  return out;
}

// ---- page-walk cross-check -------------------------------------------------

// page_walk_agrees returns true when a walk of the page tree with its /Count
// check succeeds, every leaf is an indirect page, and the leaves are exactly
// the pages of |pages|.
bool page_walk_agrees(const Document& doc, const PageList& pages) {
  auto catalog = doc.catalog();
  if (!catalog.ok() || catalog.value() == nullptr) return false;
  // The last argument turns on the /Count check, so a tree whose counts do not fit its leaves
  // fails here.
  auto walked = walk_page_tree(doc, *catalog.value(), true);
  if (!walked.ok()) return false;
  std::set<ObjectId> leaves;
  for (const std::optional<ObjectId>& leaf : walked.value()) {
    if (!leaf) return false;
    leaves.insert(*leaf);
  }
  // Comparing sets ignores order and repeats: leaves A, B, A agree with the list B, A, but not
  // with A alone.
  return leaves == std::set<ObjectId>(pages.pages.begin(), pages.pages.end());
}

}  // namespace

namespace {

// held_by_hidden_text: whether half of |hit|'s box lies in hidden text of
// its page, or in text the covered-text pass found under a cover (an
// annotation's, which the page detection does not see).
bool held_by_hidden_text(const PageHit& hit, std::span<const HiddenText> hidden, std::span<const PageHit> covered) {
  const Rect box{hit.x, hit.y, hit.x + hit.width, hit.y + hit.height};
  double held = 0;
  auto add = [&](const Rect& other) {
    const Rect meet = box.intersection(other);
    // Overlaps are added up over all boxes. For a 10 by 10 hit, one box covering 30 and another
    // covering 25 give 55, which passes the half of 50 although neither does alone. The test on
    // the corners keeps boxes that do not meet from adding a product of two negative sides.
    if (meet.x1 > meet.x0 && meet.y1 > meet.y0) held += meet.width() * meet.height();
  };
  for (const HiddenText& h : hidden) {
    if (h.page == hit.page) add(h.box);
  }
  for (const PageHit& c : covered) {
    if (c.page == hit.page) add(Rect{c.x, c.y, c.x + c.width, c.y + c.height});
  }
  // A hit without area gives 0 >= 0 and counts as held, so it is not called visible.
  return held >= 0.5 * box.width() * box.height();
}

}  // namespace

std::vector<uint64_t> covered_hit_pages(std::span<const PageHit> hits, bool select_dark) {
  std::vector<uint64_t> pages;
  for (const PageHit& hit : hits) {
    // Classes 2 and up count as dark, lower ones as light. One call picks one side, so the two
    // calls made with true and false split the hits without overlap. A page is repeated for each
    // of its hits until the caller sorts the list.
    if ((hit.cover_class >= 2) == select_dark) pages.push_back(hit.page);
  }
  return pages;
}

// Fills one OutputEvidence in an order that matters, because later steps read fields set by
// earlier ones: the action state needs the document actions, the visible hits need the
// optional-content result, and the closing page check may lower the semantic-text result. Partial
// evidence is never handed back: a refused progress step gives EvidenceStopped and a failed text
// sweep gives its error.
EvidenceGathering gather_output_evidence(std::string_view pdf_bytes, const Document& document,
                                         const RegionEvidence& region_evidence, const RemovedTexts& removed_texts,
                                         bool sealed, bool report_embedded, const EvidenceProgress& progress,
                                         const QpdfConfig& renderer) {
  const Document& doc = document;
  OutputEvidence out;
  out.region_failures = region_evidence.region_failures;
  out.region_survivors = region_evidence.region_survivors;
  out.region_searched = region_evidence.region_searched;
  out.region_too_short = region_evidence.region_too_short;
  out.region_removed_text = region_evidence.region_removed_text;
  out.survivor_locations = region_evidence.survivor_locations;
  out.label_failures = region_evidence.label_failures;
  out.excluded_label_regions = region_evidence.excluded_label_regions;
  out.declared_labels = region_evidence.declared_labels;
  out.declared_text_layer = region_evidence.declared_text_layer;

  const std::vector<std::string> reserved = reserved_attachment_names(sealed, report_embedded);
  // An empty callback is allowed and never stops the run.
  if (progress && !progress(kEvidenceStepObjectModel)) return EvidenceStopped{};

  // One decode budget for every stream this call decodes, the sweep's own
  // included, so a file of many small compression bombs cannot multiply it.
  DecodeBudget budget;
  const PageList pages = page_list(doc);
  const NumberedPages numbered = numbered_pages(doc);

  out.metadata_absent = metadata_absent(doc);
  {
    auto catalog = doc.catalog();
    out.piece_info_absent = !catalog.ok() || catalog.value() == nullptr || !catalog.value()->has("PieceInfo");
  }
  out.signature_identity = find_signature_identity(doc);
  out.optional_content = optional_content_evidence(doc);
  out.embedded_files = check_embedded_files(doc, reserved);
  out.attachments_state = attachments_state(doc, reserved);
  out.comment_annotations = check_comment_annotations(doc);
  out.annotations_state = annotations_state(doc, pages, numbered);
  out.unrecognized_annotation = unrecognized_annotation(doc, pages, numbered);
  out.document_actions = check_document_actions(doc);
  out.actions_state = actions_state(doc, out.document_actions.has_value());
  // only_open_navigation is asked only in the known-kind state, because it does not itself look
  // for scripts or other action kinds and relies on actions_state having done so.
  out.open_navigation_only = out.actions_state == kTriStateKnownKind && only_open_navigation(doc);
  // A proven single revision is not the last word: the bytes are then searched for objects that no
  // cross-reference names, and one such object turns the clear state into the known kind.
  if (auto proof = prove_single_revision(pdf_bytes); proof.ok()) {
    out.revisions_state = kTriStateClear;
    const std::optional<size_t> tail = seal_tail_start(pdf_bytes);
    const std::vector<uint32_t> unnamed =
        unnamed_object_numbers(pdf_bytes.substr(0, tail.value_or(pdf_bytes.size())), doc);
    if (!unnamed.empty()) {
      out.revision_proof = RevisionProofFailure{
          "object " + std::to_string(unnamed.front()) +
              " is defined in the file's bytes where no cross-reference names it — earlier content survives",
          true};
      out.revisions_state = kTriStateKnownKind;
    }
  } else {
    out.revision_proof = proof.error();
    // A failed proof that points to an earlier revision is a finding; any other failure only means
    // that the question stays open.
    out.revisions_state = proof.error().earlier_revision ? kTriStateKnownKind : kTriStateNotProven;
  }
  out.thumbnails = check_thumbnails(doc);
  classify_unreferenced_objects(doc, budget, out);
  {
    // The seal the program appends after the file's end is its own record.
    const std::optional<size_t> tail = seal_tail_start(pdf_bytes);
    out.stored_text = find_stored_text(doc, budget, pdf_bytes.substr(0, tail.value_or(pdf_bytes.size())));
  }
  {
    UndrawnText undrawn = find_undrawn_text(doc, budget);
    out.undrawn_text_streams = std::move(undrawn.text);
    // Streams that could not be read join those that hold text, so both are reported alike. The
    // two lists are put end to end and therefore need the sort that follows.
    out.undrawn_text_streams.insert(out.undrawn_text_streams.end(), undrawn.unreadable.begin(),
                                    undrawn.unreadable.end());
    std::sort(out.undrawn_text_streams.begin(), out.undrawn_text_streams.end());
    // A picture no page draws belongs to no page.
    if (!undrawn.pictures.empty()) out.stored_text.push_back({StoredTextPlace::unseen_picture, std::nullopt});
  }
  for (uint64_t page : find_unseen_pictures(doc, budget))
    out.stored_text.push_back({StoredTextPlace::unseen_picture, page});
  // Sorted only here, because three sources have added to the list: the stored-text search, the
  // pictures that no page draws and the unseen pictures on pages.
  std::sort(out.stored_text.begin(), out.stored_text.end());
  out.unplaced_valued_field_count = count_untestable_field_values(doc);
  out.unplaced_valued_fields = untestable_field_values(doc);
  out.unshown_field_values = count_unshown_field_values(doc, budget);
  out.has_signature_dictionary = has_signature_dictionary(doc);
  out.text_layer = rederive_text_layer(doc, region_evidence.declared_text_layer, region_evidence.regions, &budget);

  if (progress && !progress(kEvidenceStepTextSweep)) return EvidenceStopped{};
  // Where text was found hidden or under a cover, or on a page the judge
  // could not check through: words drawn there are not proven seen.
  UnseenText unseen;
  // Stays false unless the optional-content check came out clean, and it controls both the visible
  // hits and the dropping of bookmark titles.
  bool layers_shown = false;
  {
    auto swept = sweep_document_text(pdf_bytes, budget);
    if (!swept.ok()) return swept.take_error();
    // Refers to the result inside swept, so whatever is needed after this block has to be copied
    // out before it ends.
    TextSweep& sweep = swept.value();
    out.sweep_unreadable_pages = widened(sweep.unreadable_pages);
    out.cover_unproven_pages = widened(sweep.cover_unproven_pages);
    out.text_bound_pages = widened(sweep.text_bound_pages);
    out.unscanned_revisions = widened(sweep.unscanned_revisions);
    out.image_only_pages = widened(sweep.image_only_pages);
    out.sweep_embedded_streams_unreadable = sweep.embedded_streams_unreadable;
    out.form_tree_truncated = sweep.form_tree_truncated;
    out.xmp_incomplete = sweep.xmp_incomplete;
    out.private_data_incomplete = sweep.private_data_incomplete;
    out.attachment_incomplete = sweep.attachment_incomplete;
    out.attachment_tree_unreadable = sweep.attachment_tree_unreadable;
    out.unmapped_code = sweep.unmapped_code;
    out.unverified_codespace = sweep.unverified_codespace;
    out.provenance_findings = sweep.provenance_findings;
    out.covered_text_pages = covered_hit_pages(sweep.covered_hits, true);
    sort_unique(out.covered_text_pages);
    out.light_cover_text_pages = covered_hit_pages(sweep.covered_hits, false);
    sort_unique(out.light_cover_text_pages);
    // A layer hidden when the file opens, or a layer configuration not read
    // in full, may hold any page's text; which text it holds is not traced,
    // so none is called visible.
    layers_shown = out.optional_content.kind == OptionalContentEvidence::Kind::clean;
    // The rules first; then what a renderer draws of the text they found
    // visible, which can only take that away (or, for a text clip, find the
    // paint it lets through drawing writing).
    std::vector<HiddenText> hidden = sweep.hidden_hits;
    const GlyphReadback read_back = read_back_glyphs(doc, sweep.glyph_faces, sweep.drawn_glyphs, renderer);
    out.glyphs_not_read_back_pages = widened(read_back.unread_pages);
    std::vector<HiddenText> drawn =
        judge_drawn_text(pdf_bytes, doc, sweep.drawn_glyphs, sweep.drawn_sources, renderer, budget);
    // The list must be complete before the hits are judged below, since held_by_hidden_text reads
    // it; drawn is emptied by the move and not used again.
    hidden.insert(hidden.end(), std::make_move_iterator(drawn.begin()), std::make_move_iterator(drawn.end()));
    for (const PageHit& hit : sweep.page_hits) {
      if (hit.under_cover) continue;
      // Added once for each hit, so a page with three uncovered hits is listed three times.
      out.detector_hit_pages.push_back(hit.page);
      // Visible only where the judge proved it: a page it could not check
      // through proves nothing about its text.
      const bool judged =
          !std::binary_search(sweep.cover_unproven_pages.begin(), sweep.cover_unproven_pages.end(), hit.page);
      // Three things must hold: the page was checked through, no layer may be hiding text, and
      // less than half of the hit lies in hidden or covered text. The binary search above depends
      // on cover_unproven_pages being in ascending order.
      if (judged && layers_shown && !held_by_hidden_text(hit, hidden, sweep.covered_hits))
        out.visible_detector_hit_pages.push_back(hit.page);
    }
    // Forms draw page text too: what the detector finds there remains for
    // a person to review as page text does.
    out.detector_hit_pages.insert(out.detector_hit_pages.end(), sweep.form_hit_pages.begin(),
                                  sweep.form_hit_pages.end());
    // Each hidden text feeds two results: its page and kind go into the evidence, its box into the
    // areas where drawn words do not count as seen.
    for (const HiddenText& h : hidden) {
      out.hidden_text.push_back({h.page, h.kind});
      unseen[h.page].push_back(h.box);
    }
    for (const PageHit& c : sweep.covered_hits) unseen[c.page].push_back(Rect{c.x, c.y, c.x + c.width, c.y + c.height});
    // A rectangle without limits contains every glyph centre, so a page that was not checked
    // through contributes no letters when bookmark titles are compared.
    constexpr double kEverywhere = std::numeric_limits<double>::infinity();
    for (size_t page : sweep.cover_unproven_pages)
      unseen[page].push_back(Rect{-kEverywhere, -kEverywhere, kEverywhere, kEverywhere});
    for (const LocatedHit& hit : sweep.located_hits) {
      if (hit.location.starts_with("metadata:")) ++out.metadata_detector_hits;
    }
    // Two hidden texts of the same kind on one page become a single entry; their separate boxes
    // are still kept in unseen.
    sort_unique(out.hidden_text);
  }

  if (progress && !progress(kEvidenceStepSemanticText)) return EvidenceStopped{};
  // One search of the removed text serves the replacement texts kept on
  // pages, the labels and the string sweep.
  const std::optional<NeedleSearch> search = removed_texts.empty() ? std::nullopt : build_needle_search(removed_texts);
  LazyNeedleMatcher shared_matcher(search);
  out.semantic_text = semantic_text_state(doc, pages, numbered, budget, shared_matcher);

  const LabelSources label_sources = collect_label_sources(doc);
  {
    // A link described by the very words drawn under it shows its
    // description on the page, and a bookmark named by words a page shows
    // its title there; every label is still compared with the removed text
    // below.
    LabelSources unshown = label_sources;
    // Both drops work on the copy, which serves only the summary. The full list stays as
    // collected, so a label whose words are drawn on a page is still matched against the removed
    // text.
    drop_drawn_link_descriptions(doc, unshown, budget);
    // A layer hidden when the file opens may hold any page's words.
    if (layers_shown) drop_drawn_bookmark_titles(doc, unshown, budget, unseen);
    out.label_sources = summarise_label_sources(unshown);
  }

  if (!removed_texts.empty()) {
    // Labels and strings get a budget each, so a long run over the labels cannot use up what the
    // string sweep needs.
    MatchBudget label_budget;
    const LabelMatchResult match = match_label_sources(label_sources.sources, shared_matcher, label_budget);
    // The notes come from the full collection, so a gap in collecting the labels prevents a clean
    // result but does not hide a match.
    out.label_match = label_match_value(match, !label_sources.notes.empty());
    MatchBudget string_budget;
    const std::optional<StringSweep> strings = sweep_document_strings(doc, shared_matcher, string_budget);
    // Without a search there are no needles to judge the sweep by, so the result is unproven even
    // though removed text exists.
    if (search) {
      out.string_sweep = string_sweep_state(strings, search->needles);
    } else {
      out.string_sweep.kind = StringSweepState::Kind::unproven;
    }
  } else {
    // With nothing removed there is nothing to compare, and the label result says so with its own
    // value rather than passing for clean.
    out.label_match = kLabelMatchNotRun;
    out.string_sweep = StringSweepState{};
  }

  // Runs last because it corrects two results already written. If the page tree and the page list
  // disagree, the label summary is marked incomplete and a clean semantic-text result becomes
  // unproven, while a finding or an existing unproven reason is left as it is.
  if (!page_walk_agrees(doc, pages)) {
    out.label_sources.incomplete = true;
    if (out.semantic_text.kind == SemanticTextState::Kind::clean) {
      out.semantic_text = {SemanticTextState::Kind::unproven, std::nullopt,
                           "the page tree holds pages the page walk did not enumerate, so their content was not "
                           "inspected"};
    }
  }
  return out;
}

}  // namespace veskar
