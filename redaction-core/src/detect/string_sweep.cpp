/*
 * Searches the text a document still carries for removed text: its strings, its destination names
 * and its XMP metadata. sweep_document_strings settles whether there are usable needles and then
 * runs a Sweeper, which takes the keys of the catalog's /Dests dictionary, then the contents of
 * the objects and the trailer, then the decoded metadata streams. The passes add to one result, so
 * they share the string count, the byte count and the caller's matching budget. A limit that is
 * passed, or a metadata stream that cannot be read, ends the sweep with a stop reason and keeps
 * the findings made before it.
 */
#include "veskar/detect/string_sweep.hpp"

#include <algorithm>
#include <set>

#include "veskar/detect/text_string.hpp"
#include "veskar/detect/xmp_text.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

// Keys shown by name in paths; any other key is shown as "/<key>" so that a
// path never repeats what a custom key may spell out.
constexpr std::string_view kKnownKeys[] = {
    "A",
    "AcroForm",
    "ActualText",
    "Alt",
    "Annots",
    "AP",
    "Author",
    "CIDSystemInfo",
    "Collection",
    "Contents",
    "CreationDate",
    "Creator",
    "D",
    "Desc",
    "Dest",
    "Dests",
    "E",
    "EmbeddedFiles",
    "F",
    "Fields",
    "First",
    "FontDescriptor",
    "FontFamily",
    "I",
    "ID",
    "Info",
    "JS",
    "JavaScript",
    "K",
    "Keywords",
    "Kids",
    "Last",
    "Limits",
    "M",
    "MK",
    "Metadata",
    "ModDate",
    "Name",
    "Names",
    "Next",
    "NM",
    "Nums",
    "OCGs",
    "OCProperties",
    "OFF",
    "ON",
    "OpenAction",
    "Ordering",
    "Outlines",
    "P",
    "PageLabels",
    "Parent",
    "Pg",
    "Prev",
    "Producer",
    "RC",
    "Registry",
    "Root",
    "S",
    "StructTreeRoot",
    "Subj",
    "Subject",
    "T",
    "Threads",
    "Title",
    "TM",
    "TU",
    "UF",
    "URI",
    "V",
    "DV",
    "Opt",
    "Lang",
    "CA",
    "RC",
};

constexpr std::string_view kXmpWhere = "document metadata (XMP)";

std::string key_path(const std::string& path, std::string_view key) {
  for (std::string_view k : kKnownKeys) {
    if (k == key) return path + "/" + std::string(key);
  }
  return path + "/<key>";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// is_file_identifiers: an /ID array of exactly two strings of at most 64
// bytes each, the trailer's standard pair.
bool is_file_identifiers(const Object& value) {
  const Array* a = value.as_array();
  if (a == nullptr || a->size() != 2) return false;
  for (const Object& e : *a) {
    const PdfString* s = e.as_string();
    if (s == nullptr || s->bytes.size() > 64) return false;
  }
  return true;
}

// Holds the state of one sweep. It keeps references to the document, matcher and budget, so these
// must outlive it, and run moves the result out, so an instance serves for one run.
class Sweeper {
 public:
  Sweeper(const Document& doc, const NeedleMatcher& matcher, MatchBudget& budget)
      : doc_(doc), budget_(budget), matcher_(matcher) {
    // The page maps are built once, so holder_of needs only lookups. info_ is set only when /Info
    // is a reference; a direct dictionary there is recognised by its path in walk.
    const PageList pages = page_list(doc);
    page_numbers_ = build_page_number_map(pages);
    annotation_pages_ = build_annotation_page_map(doc, pages);
    if (const Object* info = doc.trailer().get("Info")) info_ = info->as_reference();
  }

  // The passes are chained so that a false from one skips the rest, which also keeps its stop
  // reason from being overwritten.
  StringSweep run() {
    if (named_destinations() && all_objects()) xmp_streams();
    return std::move(out_);
  }

 private:
  // Where: the object being swept.
  struct Holder {
    EntryLocation location;
    std::optional<uint32_t> page;
    bool metadata = false;
  };

  Holder holder_of(std::optional<ObjectId> id) const {
    Holder h;
    if (!id) return h;
    h.location = EntryLocation::of(*id);
    if (auto it = page_numbers_.find(*id); it != page_numbers_.end()) {
      h.page = it->second;
    } else if (auto at = annotation_pages_.find(*id); at != annotation_pages_.end()) {
      h.page = at->second;
    }
    h.metadata = info_ && *info_ == *id;
    return h;
  }

  bool stop(std::string reason) {
    out_.stop_reason = std::move(reason);
    return false;
  }

  // check_string counts one string of |raw_size| bytes, applies the bounds
  // and searches its text; false when the sweep must stop.
  bool check_string(const Holder& holder, std::string where, size_t raw_size, std::string_view text, bool metadata) {
    // Both counters go up before the limits are tested, so string number kMaxSweptStrings is still
    // searched and the next one stops the sweep unsearched. Bytes are counted as stored, not as
    // decoded text.
    ++out_.strings_checked;
    out_.bytes_checked += raw_size;
    if (out_.strings_checked > kMaxSweptStrings) {
      return stop("more than " + std::to_string(kMaxSweptStrings) + " strings, the rest were not checked");
    }
    if (out_.bytes_checked > kMaxSweptBytes) {
      return stop("more than " + std::to_string(kMaxSweptBytes) + " bytes of strings, the rest were not checked");
    }
    switch (match_removed_text(text, matcher_, budget_)) {
      case MatchOutcome::Budget:
        return stop("the matching work limit was reached");
      case MatchOutcome::Found:
        out_.findings.push_back({std::move(where), holder.page, holder.location, metadata});
        break;
      case MatchOutcome::None:
        break;
    }
    return true;
  }

  bool check_name(const Holder& holder, std::string where, std::string_view bytes, bool metadata) {
    return check_string(holder, std::move(where), bytes.size(), name_text(bytes), metadata);
  }

  // walk searches dictionary values and not keys, so the destination names that serve as keys in
  // /Dests need this pass. A missing catalog, entry or dictionary leaves nothing to check and
  // returns true, so the sweep goes on.
  bool named_destinations() {
    auto catalog = doc_.catalog();
    if (!catalog) return true;
    const Object* dests_entry = catalog.value()->get("Dests");
    if (dests_entry == nullptr) return true;
    const Dictionary* dests = resolve_dict(doc_, dests_entry);
    if (dests == nullptr) return true;
    // Findings point at the /Dests object when the catalog refers to one, and at the catalog,
    // through the trailer's /Root, when the dictionary is written inside it.
    std::optional<ObjectId> where;
    if (auto id = dests_entry->as_reference()) {
      where = *id;
    } else if (const Object* root = doc_.trailer().get("Root"); root != nullptr && root->as_reference()) {
      where = *root->as_reference();
    }
    const Holder holder = holder_of(where);
    for (const DictEntry& e : dests->entries()) {
      if (!check_name(holder, "/Dests key (name)", e.key, holder.metadata)) return false;
    }
    return true;
  }

  struct Pending {
    std::string path;
    const Object* value = nullptr;
    const Dictionary* dict = nullptr;  // the trailer, walked as a dictionary
    bool name_tree_key = false;
    bool top = false;
  };

  bool all_objects() {
    for (const auto& [id, object] : doc_.objects()) {
      if (!walk(holder_of(id), Pending{"", &object, nullptr, false, true}, false)) return false;
    }
    // The trailer is a Dictionary and not an Object, so it enters through the dict field, with a
    // Holder that has no location or page.
    return walk(Holder{}, Pending{"", nullptr, &doc_.trailer(), false, true}, true);
  }

  // walk sweeps one object depth-first; |trailer| marks the trailer, whose
  // document information is metadata by path.
  bool walk(const Holder& holder, Pending root, bool trailer) {
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. Array
    // elements come off it from the last to the first. A reference matches none of the types below
    // and is dropped; its target is swept as an object of its own, so cycles cannot loop.
    std::vector<Pending> stack;
    stack.push_back(std::move(root));
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      // rfind at position 0 is a prefix test: in the trailer "/Info/Title" is metadata, while
      // "/Root" is not.
      const bool metadata = holder.metadata || (trailer && p.path.rfind("/Info/", 0) == 0);
      if (p.dict == nullptr && p.value != nullptr) {
        if (const PdfString* s = p.value->as_string()) {
          std::string where = p.name_tree_key ? p.path + " (name-tree key)" : p.path;
          if (!check_string(holder, std::move(where), s->bytes.size(), string_text(s->bytes), metadata)) return false;
          continue;
        }
        if (const Array* a = p.value->as_array()) {
          // A name tree's /Names array alternates key and value, so in [k0 v0 k1 v1] the elements
          // 0 and 2 are marked as keys.
          const bool names = ends_with(p.path, "/Names");
          for (size_t i = 0; i < a->size(); ++i) {
            stack.push_back({p.path + "[" + std::to_string(i) + "]", &(*a)[i], nullptr, names && i % 2 == 0, false});
          }
          continue;
        }
        if (p.value->as_dict() != nullptr) {
          p.dict = p.value->as_dict();
        } else if (const Stream* st = p.value->as_stream()) {
          p.dict = &st->dict;
        } else {
          continue;
        }
      }
      if (p.dict == nullptr) continue;
      const Dictionary& d = *p.dict;
      const bool xref_stream = p.value != nullptr && p.value->as_stream() != nullptr && d.type_is("XRef");
      // A cross-reference stream's dictionary plays the trailer's part, so its top-level /ID is
      // treated the same way. An /ID deeper down, or in another object, is swept.
      const bool skip_id = p.top && (trailer || xref_stream);
      const std::string* s_name = d.get("S") != nullptr ? d.get("S")->as_name() : nullptr;
      const bool go_to = s_name != nullptr && (*s_name == "GoTo" || *s_name == "GoToR" || *s_name == "GoToE");
      // A destination may be a name instead of a string, and the stack loop drops names, so these
      // entries are checked here. /D has other uses in the format and counts only when /S names a
      // go-to action.
      for (std::string_view key : {std::string_view("Dest"), std::string_view("D")}) {
        if (key == "D" && !go_to) continue;
        const Object* v = d.get(key);
        if (v == nullptr || v->as_name() == nullptr) continue;
        if (!check_name(holder, p.path + "/" + std::string(key) + " (name)", *v->as_name(), metadata)) return false;
      }
      for (const DictEntry& e : d.entries()) {
        if (skip_id && e.key == "ID" && is_file_identifiers(e.value)) continue;
        stack.push_back({key_path(p.path, e.key), &e.value, nullptr, false, false});
      }
    }
    return true;
  }

  // metadata_candidates: every stream whose /Type is /Metadata and every
  // object a /Metadata entry references, in ascending order.
  std::set<ObjectId> metadata_candidates() const {
    std::set<ObjectId> ids;
    for (const auto& [id, object] : doc_.objects()) {
      if (const Stream* st = object.as_stream()) {
        const std::optional<std::string> type = resolve_name(doc_, st->dict.get("Type"));
        if (type && *type == "Metadata") ids.insert(id);
      }
    }
    std::vector<const Object*> stack;
    auto scan_dict = [&](const Dictionary& d) {
      for (const DictEntry& e : d.entries()) {
        // This finds a stream that has no /Type entry. A target that is not a stream gets in as
        // well and is passed over in xmp_streams.
        if (e.key == "Metadata" && e.value.as_reference()) ids.insert(*e.value.as_reference());
        stack.push_back(&e.value);
      }
    };
    for (const auto& [id, object] : doc_.objects()) stack.push_back(&object);
    scan_dict(doc_.trailer());
    while (!stack.empty()) {
      const Object* o = stack.back();
      stack.pop_back();
      if (const Array* a = o->as_array()) {
        for (const Object& e : *a) stack.push_back(&e);
      } else if (const Dictionary* d = o->dict_of()) {
        scan_dict(*d);
      }
    }
    return ids;
  }

  void xmp_streams() {
    for (ObjectId id : metadata_candidates()) {
      auto found = doc_.get(id);
      if (!found || found.value()->as_stream() == nullptr) continue;
      const std::string number = std::to_string(id.number);
      // The cap is the remaining bytes plus one: with 10 left it is 11, enough for an overlong
      // stream to go past the limit tested below. The first branch keeps the unsigned subtraction
      // from wrapping.
      const uint64_t cap = out_.bytes_checked > kMaxSweptBytes ? 1 : kMaxSweptBytes - out_.bytes_checked + 1;
      const DecodedStream decoded = decode_stream(doc_, *found.value()->as_stream(), cap);
      // Passing over such a stream would leave its text unsearched with nothing in the result to
      // say so, hence the stop.
      if (decoded.status != DecodeStatus::Complete) {
        stop("the document metadata (XMP) in object " + number + " could not be decoded");
        return;
      }
      out_.bytes_checked += decoded.data.size();
      if (out_.bytes_checked > kMaxSweptBytes) {
        stop("more than " + std::to_string(kMaxSweptBytes) + " bytes of strings, the rest were not checked");
        return;
      }
      auto units = read_xmp_text_units(decoded.data, kMaxSweptBytes - out_.bytes_checked);
      if (!units) {
        stop("the document metadata (XMP) in object " + number + " could not be read (" + units.error() + ")");
        return;
      }
      for (const std::string& unit : units.value()) {
        // Only the string count grows here, as the stream's bytes were added as a whole above.
        if (++out_.strings_checked > kMaxSweptStrings) {
          stop("more than " + std::to_string(kMaxSweptStrings) + " strings, the rest were not checked");
          return;
        }
        const MatchOutcome m = match_removed_text(unit, matcher_, budget_);
        if (m == MatchOutcome::Budget) {
          stop("the matching work limit was reached");
          return;
        }
        if (m == MatchOutcome::Found) {
          // One finding stands for the whole stream, so its remaining units are left and the next
          // candidate follows.
          out_.findings.push_back({std::string(kXmpWhere), std::nullopt, EntryLocation::of(id), true});
          break;
        }
      }
    }
  }

  const Document& doc_;
  MatchBudget& budget_;
  const NeedleMatcher& matcher_;
  PageNumberMap page_numbers_;
  PageNumberMap annotation_pages_;
  std::optional<ObjectId> info_;
  StringSweep out_;
};

}  // namespace

std::optional<StringSweep> sweep_document_strings(const Document& doc, const std::optional<RemovedTextNeedles>& needles,
                                                  MatchBudget& budget) {
  LazyNeedleMatcher matcher(needles);
  return sweep_document_strings(doc, matcher, budget);
}

std::optional<StringSweep> sweep_document_strings(const Document& doc, LazyNeedleMatcher& matcher,
                                                  MatchBudget& budget) {
  const RemovedTextNeedles* needles = matcher.needles();
  // No value means there was nothing to search for, as opposed to a sweep that ran and found
  // nothing.
  if (needles == nullptr) return std::nullopt;
  // An incomplete set of needles cannot show that the text is gone, so the document is not
  // searched and the reason goes back without findings.
  if (needles->combinations_capped) {
    StringSweep capped;
    capped.stop_reason = "more than " + std::to_string(kMaxNeedleCombinations) +
                         " combinations of the removed text, which were not all checked";
    return capped;
  }
  return Sweeper(doc, matcher.get(), budget).run();
}

}  // namespace veskar
