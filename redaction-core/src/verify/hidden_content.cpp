/*
 * Looks through a PDF document for content a reader does not see on the page, such as thumbnails,
 * actions, signer details and replacement text. The check functions return nullopt when nothing is
 * found, and otherwise a sentence naming the first finding. A structure that cannot be read also
 * yields a sentence, because absence could not be shown. The document-wide scans mostly build a
 * dictionary predicate and hand it to any_dict_anywhere, while page-based checks walk the page
 * list. Nothing is kept between calls, and the document is taken by const reference throughout.
 */
#include "veskar/verify/hidden_content.hpp"

#include <vector>

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// Indexed by the numeric value of HiddenContentKind, so the order must follow the enum: value 4
// gives "hidden-layers". A new kind needs its name at the matching position.
constexpr std::string_view kKindNames[] = {
    "thumbnails",    "document-actions",        "embedded-files",     "incremental-revisions",
    "hidden-layers", "comment-annotations",     "signature-identity", "semantic-text",
    "labels",        "redacted-text-in-strings"};

// One of these is enough to make a signature dictionary count as identifying. Their order here is
// the order in which the message lists them.
constexpr std::string_view kSignerEntries[] = {"Name", "ContactInfo", "Reason", "Location", "M"};

// any_dict_anywhere runs |accept| over every object by value, then over the
// trailer, stopping at the first acceptance; |on_object| learns which object
// is being walked (none for the trailer).
bool any_dict_anywhere(const Document& doc, const DictPredicate& accept,
                       const std::function<void(std::optional<ObjectId>)>& on_object = {}) {
  for (const auto& [id, obj] : doc.objects()) {
    // The id is announced before the object is searched, so when a match ends the walk the last id
    // the caller saw is the object holding it.
    if (on_object) on_object(id);
    if (any_dict_in_object(doc, obj, accept)) return true;
  }
  // Resets the caller's notion of the current object, otherwise a hit in the trailer would be
  // blamed on the last object walked.
  if (on_object) on_object(std::nullopt);
  return any_dict_in_dict(doc, doc.trailer(), accept);
}

// Expects a page number counted from 1, so callers pass their loop index plus one.
std::string page_unreadable(size_t number, const PdfError& error) {
  return "page " + std::to_string(number) + " could not be re-read (" + error.text() + ")";
}

}  // namespace

// The index is not range-checked, so a raw byte has to pass through hidden_content_kind_from_code
// first.
std::string_view hidden_content_kind_name(HiddenContentKind kind) { return kKindNames[static_cast<uint8_t>(kind)]; }

std::optional<HiddenContentKind> hidden_content_kind_from_code(uint8_t code) {
  // Valid codes run from 0 to size minus one; a code equal to the size is already out of range.
  if (code >= kHiddenContentKinds.size()) return std::nullopt;
  return kHiddenContentKinds[code];
}

std::optional<std::string> check_thumbnails(const Document& doc) {
  const PageList pages = page_list(doc);
  // Must come before the loop: a page absent from an incomplete list could carry a thumbnail that
  // the loop would never see.
  if (pages.incomplete) return "the page tree could not be fully read, so thumbnails cannot be ruled out";
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    auto page = doc.get_dict(pages.pages[i]);
    if (!page) return page_unreadable(i + 1, page.error());
    if (page.value()->has("Thumb")) return "page " + std::to_string(i + 1) + " still carries a /Thumb thumbnail image";
  }
  return std::nullopt;
}

// Tests the well-known places in the catalog first, which gives a precise message, then falls back
// to scanning all dictionaries for actions elsewhere.
std::optional<std::string> check_document_actions(const Document& doc) {
  auto catalog = doc.catalog();
  if (!catalog) return "document catalog could not be read (" + catalog.error().text() + ")";
  if (catalog.value()->has("OpenAction")) return "catalog still carries an /OpenAction document-open action";
  if (const Object* names_value = catalog.value()->get("Names")) {
    const Dictionary* names = resolve_dict(doc, names_value);
    // A missing /Names is fine, but one that does not resolve is reported, since it might hold a
    // /JavaScript tree.
    if (names == nullptr) return "catalog /Names could not be resolved to a dictionary";
    if (names->has("JavaScript")) return "catalog still carries a /Names /JavaScript name tree";
  }
  // Both sets are gathered once up front because the predicate below runs for each dictionary
  // visited.
  const IdSet actions = action_object_ids(doc);
  const IdSet names = name_object_ids(doc);
  const DictPredicate has_action = [&](const Dictionary& d) {
    if (d.has("AA")) return true;
    // /AA counts by its presence alone, but /A needs a look at its value: PDF also uses that key
    // for other things, such as the attributes of a structure element.
    const Object* a = d.get("A");
    return a != nullptr && is_action_like(*a, actions, names);
  };
  if (any_dict_anywhere(doc, has_action)) {
    return "a document-wide /AA additional-actions dictionary or action-shaped /A survives";
  }
  return std::nullopt;
}

std::optional<std::string> check_comment_annotations(const Document& doc) {
  const auto markup = markup_annotation_ids(doc);
  // The object graph is searched before the pages, so an annotation that was merely unlisted from
  // /Annots is still found. The message names just the first one.
  if (!markup.empty()) {
    const ObjectId id = markup.front();
    const auto name = annotation_subtype(doc, Object(id));
    const std::string subtype = name ? utf8_lossy(*name) : std::string("unknown");
    return "a /" + subtype + " markup annotation survives in the document (object " + std::to_string(id.number) +
           "), reachable through the object graph whether or not it is listed in a page's /Annots";
  }
  // An annotation of unknown subtype might be a comment, so it fails the check instead of being
  // passed over.
  const auto subtypeless = subtypeless_annotation_ids(doc);
  if (!subtypeless.empty()) {
    return "object " + std::to_string(subtypeless.front().number) +
           " declares /Type /Annot but its /Subtype cannot be resolved to a name, so it cannot be proven not to be "
           "a comment annotation";
  }
  // The page walk complements the id-based searches above: an annotation written directly inside
  // an /Annots array has no object id of its own.
  const PageList pages = page_list(doc);
  if (pages.incomplete) return "the page tree could not be fully read, so comment annotations cannot be ruled out";
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    auto page = doc.get_dict(pages.pages[i]);
    if (!page) return page_unreadable(i + 1, page.error());
    // No /Annots means no annotations on this page, whereas an /Annots that is present but not an
    // array ends the check with a finding.
    if (!page.value()->has("Annots")) continue;
    const Array* annots = page_annots_array(doc, *page.value());
    if (annots == nullptr) {
      return "page " + number +
             " /Annots could not be resolved to an array, so the absence of comment annotations cannot be proven";
    }
    for (const Object& annot : *annots) {
      auto subtype = annotation_subtype(doc, annot);
      if (!subtype) {
        return "page " + number +
               " carries an annotation whose /Subtype could not be resolved to a name, so it cannot be proven not to "
               "be a comment";
      }
      if (is_markup_subtype(*subtype)) return "page " + number + " still carries a " + *subtype + " markup annotation";
    }
  }
  return std::nullopt;
}

bool is_signature_candidate(const Document& doc, const Dictionary& dict) {
  if (const Object* type = dict.get("Type")) {
    // A /Type reference that cannot be fetched leaves the dictionary unclassifiable, so it is
    // treated as a candidate. In other cases is_signature_dict decides.
    if (auto ref = type->as_reference(); ref && !doc.get(*ref)) return true;
  }
  return is_signature_dict(doc, dict);
}

std::optional<std::string> find_signature_identity(const Document& doc) {
  std::vector<std::string_view> present;
  bool classified = false;
  // Writes its findings into present and classified. The walk stops at the first acceptance, so
  // afterwards both describe the dictionary that matched.
  const DictPredicate signer = [&](const Dictionary& d) {
    if (!is_signature_candidate(doc, d)) return false;
    present.clear();
    for (std::string_view key : kSignerEntries) {
      if (d.has(key)) present.push_back(key);
    }
    // A candidate with none of the signer entries identifies nobody, so the walk goes on.
    if (present.empty()) return false;
    // Separates a confirmed signature from one accepted merely because its /Type does not resolve;
    // the two get different messages below.
    classified = is_signature_dict(doc, d);
    return true;
  };
  std::optional<ObjectId> current;
  if (!any_dict_anywhere(doc, signer, [&](std::optional<ObjectId> id) { current = id; })) return std::nullopt;
  const std::string holder = current ? "object " + std::to_string(current->number)
                                     : std::string("dictionary in the document trailer (no object id)");
  std::string entries;
  // Joins the entries with commas, so Name and M become "/Name, /M".
  for (std::string_view key : present) {
    if (!entries.empty()) entries += ", ";
    entries += "/" + std::string(key);
  }
  if (classified) return "signature " + holder + " still carries " + entries;
  return holder +
         " may be a signature dictionary (its /Type does not resolve, so it could not be classified) and carries " +
         entries + "; it was left intact rather than stripped";
}

bool metadata_absent(const Document& doc) {
  if (doc.trailer().has("Info")) return false;
  const DictPredicate has_metadata_key = [](const Dictionary& d) { return d.has("Metadata"); };
  for (const auto& [id, obj] : doc.objects()) {
    if (any_dict_in_object(doc, obj, has_metadata_key)) return false;
  }
  if (any_dict_in_dict(doc, doc.trailer(), has_metadata_key)) return false;
  // A separate pass by stream, because a metadata stream may remain as an object even when no
  // /Metadata key refers to it.
  for (const auto& [id, obj] : doc.objects()) {
    if (is_metadata_stream(doc, obj)) return false;
  }
  return true;
}

bool has_semantic_text_strings(const Document& doc) {
  const IdSet strings = string_object_ids(doc);
  const DictPredicate semantic = [&](const Dictionary& d) {
    for (const char* key : {"ActualText", "Alt", "E"}) {
      const Object* v = d.get(key);
      if (v == nullptr) continue;
      // Just string values count, held directly or through a reference in the set. An /E holding a
      // number, as in a linearization dictionary, is therefore ignored.
      if (v->as_string() != nullptr) return true;
      if (auto ref = v->as_reference(); ref && strings.count(*ref) != 0) return true;
    }
    return false;
  };
  return any_dict_anywhere(doc, semantic);
}

// Also true for a dictionary whose /Type reference cannot be fetched, and it does not require any
// signer entry, unlike find_signature_identity.
bool has_signature_dictionary(const Document& doc) {
  return any_dict_anywhere(doc, [&](const Dictionary& d) { return is_signature_candidate(doc, d); });
}

namespace {

// A /Next chain longer than this is not followed: it is not taken for
// navigation.
constexpr size_t kMaxNavigationChain = 16;

bool navigation_chain(const Document& doc, const Object& action, size_t depth) {
  // Depth starts at 0, so 17 actions in a row are accepted and an 18th is refused. This also ends
  // a /Next chain that loops back on itself.
  if (depth > kMaxNavigationChain) return false;
  const Dictionary* d = resolve_dict(doc, &action);
  if (d == nullptr) return false;
  const std::optional<std::string> s = resolve_name(doc, d->get("S"));
  if (!s || (*s != "GoTo" && *s != "URI")) return false;
  const Object* next = d->get("Next");
  if (next == nullptr) return true;
  // /Next may be one action or an array of them. Each element has to be navigation in its own
  // right, and an empty array adds no objection.
  if (const Array* list = resolve_array(doc, next)) {
    for (const Object& element : *list) {
      if (!navigation_chain(doc, element, depth + 1)) return false;
    }
    return true;
  }
  return navigation_chain(doc, *next, depth + 1);
}

}  // namespace

bool is_navigation_action(const Document& doc, const Object& action) { return navigation_chain(doc, action, 0); }

bool is_navigation_open_action(const Document& doc, const Object& value) {
  // In PDF an /OpenAction array is an explicit destination, not an action, so it counts as
  // navigation without a look at its contents.
  if (resolve_array(doc, &value) != nullptr) return true;
  return is_navigation_action(doc, value);
}

// Applies the same tests as check_document_actions to a single object, except that an /A made up
// purely of navigation is let through. An /AA counts whatever it holds.
bool has_non_link_action(const Document& doc, const Object& obj, const IdSet& actions, const IdSet& names) {
  const DictPredicate hit = [&](const Dictionary& d) {
    if (d.has("AA")) return true;
    const Object* a = d.get("A");
    if (a == nullptr || !is_action_like(*a, actions, names)) return false;
    return !is_navigation_action(doc, *a);
  };
  return any_dict_in_object(doc, obj, hit);
}

bool contains_string(const Object& obj) {
  bool found = false;
  // The callback has no way to end the walk early, so found is kept once set and later objects
  // cannot clear it.
  for_each_direct(obj, [&](const Object& o) { found = found || o.kind() == ObjectKind::String; });
  return found;
}

}  // namespace veskar
