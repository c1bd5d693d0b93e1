/*
 * Gathers the label texts a document carries beside its page content, each with its kind, its
 * location and, where one can be found, its page. The collector first builds the page list and two
 * maps from it, then walks the bookmarks, form fields, structure tags and annotations in that
 * order. Each walk has a Walker of its own for limits and visited objects, while the sources and
 * notes go into one shared result. Trouble is reported as a note, and a walk that stops early
 * keeps what it found and does not prevent the next one.
 */
#include "veskar/detect/visible_texts.hpp"

#include "veskar/pdf/object_walks.hpp"

#include <unordered_set>

#include "veskar/base/work_meter.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

// The comment annotations: their /Contents is the comment itself, not a
// description of something on the page.
std::string num(uint32_t n) { return std::to_string(n); }

// lookup returns the object stored under |id| as the object model reads it,
// or none.
const Object* lookup(const Document& doc, ObjectId id) {
  // A failed read becomes nullptr, which is not the same as a stored null object: annotations(),
  // for one, notes the first and passes over the second in silence.
  auto r = doc.get(id);
  return r ? r.value() : nullptr;
}

bool name_is(const std::optional<std::string>& name, std::string_view value) { return name && *name == value; }

// Gives a page number only for a reference that is in the map. A null pointer, a direct value such
// as an integer, or a reference to some other object gives none.
std::optional<uint32_t> page_of_reference(const PageNumberMap& map, const Object* value) {
  if (value == nullptr) return std::nullopt;
  auto id = value->as_reference();
  if (!id) return std::nullopt;
  auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Resolved: an entry resolved to the dictionary it holds or names.
struct Resolved {
  // Dict means |dict| is set. Skip means this entry is unusable and already noted, so the walk
  // goes on. Stop means the walker has stopped and the caller must return.
  enum class Kind { Dict, Skip, Stop } kind = Kind::Skip;
  const Dictionary* dict = nullptr;
  EntryLocation location;
};

// Bookkeeping for one walk: it bounds the work and remembers the objects already met, so that a
// cyclic object graph still ends. It holds a reference to the caller's notes, which must outlive
// it.
class Walker {
 public:
  Walker(std::string label, std::vector<std::string>& notes) : label_(std::move(label)), notes_(notes) {}

  bool stopped() const { return stopped_; }
  std::unordered_set<ObjectId, ObjectIdHash>& visited() { return visited_; }
  // Handed out by reference because tags() also counts queue entries that do not go through
  // step().
  uint64_t& count() { return count_; }

  // note pushes "{label}: {message}".
  void note(const std::string& message) { notes_.push_back(label_ + ": " + message); }

  void stop_with(const std::string& message) {
    notes_.push_back(message);
    stopped_ = true;
  }

  // step counts one inspected entry, charged to the job's work meter too;
  // false (and stopped) past the limit or once the meter is spent.
  bool step() {
    if (!entries_.add()) {
      stop_with(label_ + ": the work allowed for reading this file ran out, the rest were not inspected");
      return false;
    }
    ++count_;
    if (count_ > kLabelWalkLimit) {
      stop_with(label_ + ": more than " + std::to_string(kLabelWalkLimit) + " entries, the rest were not inspected");
      return false;
    }
    return true;
  }

  // room checks that |n| more entries may wait beside |pending| ones.
  bool room(size_t pending, size_t n) {
    // step() bounds the entries inspected, this bounds those still waiting. Callers ask before
    // they push, so one huge array cannot swell the list first. With 3 waiting and 2 to come, the
    // limit must be at least 5.
    if (kLabelWalkLimit < uint64_t{pending} + n) {
      stop_with(label_ + ": more than " + std::to_string(kLabelWalkLimit) +
                " entries waiting to be inspected, the rest were not inspected");
      return false;
    }
    return true;
  }

  // Turns an entry into a dictionary and its location. A direct dictionary has no object id, so it
  // is not recorded as visited; it is nested inside its holder and can form a loop only through a
  // reference, which is recorded.
  Resolved resolve(const Document& doc, const Object& entry) {
    if (const Dictionary* d = entry.as_dict()) return {Resolved::Kind::Dict, d, EntryLocation::direct()};
    if (auto id = entry.as_reference()) {
      // The id is recorded before the object is read, so an unreadable object counts as met too. A
      // second arrival ends the whole walk rather than skipping the entry, so callers must not
      // pass ids they expect to see again.
      if (!visited_.insert(*id).second) {
        stop_with(label_ + ": object " + num(id->number) + " is reached more than once (a loop or shared entry)");
        return {Resolved::Kind::Stop, nullptr, {}};
      }
      const Object* o = lookup(doc, *id);
      if (o == nullptr || o->as_dict() == nullptr) {
        note("object " + num(id->number) + " could not be read");
        return {};
      }
      return {Resolved::Kind::Dict, o->as_dict(), EntryLocation::of(*id)};
    }
    note("an entry is not a dictionary");
    return {};
  }

 private:
  std::string label_;
  std::vector<std::string>& notes_;
  std::unordered_set<ObjectId, ObjectIdHash> visited_;
  uint64_t count_ = 0;
  bool stopped_ = false;
  WorkCharge entries_{WorkKind::Objects};
};

// Runs the four walks over one document. It is meant for a single run(), which moves the result
// out.
class Collector {
 public:
  explicit Collector(const Document& doc) : doc_(doc) {
    // The page list has to come first: both maps are derived from it.
    pages_ = page_list(doc);
    page_numbers_ = build_page_number_map(pages_);
    annotation_pages_ = build_annotation_page_map(doc, pages_);
  }

  LabelSources run() {
    // Without a catalogue there is nowhere to start, so the result is one note and no sources. An
    // incomplete page tree is only noted, and the walks go on with the pages that were found.
    auto catalog = doc_.catalog();
    if (!catalog) {
      out_.notes.push_back("the document catalogue could not be read");
      return std::move(out_);
    }
    const Dictionary& cat = *catalog.value();
    if (pages_.incomplete) out_.notes.push_back("the page tree could not be fully read");
    bookmarks(cat);
    form_fields(cat);
    tags(cat);
    annotations();
    return std::move(out_);
  }

 private:
  void add(const Dictionary& holder, std::string_view key, LabelKind kind, std::optional<uint32_t> page,
           const EntryLocation& location) {
    // An absent entry adds nothing. One that is present but cannot be decoded still adds a source,
    // with |text| left unset; match_label_sources then treats that label as uncertain instead of
    // losing it.
    DecodedText t = decode_text_string(doc_, holder.get(key));
    if (t.kind == DecodedText::Kind::Absent) return;
    LabelSource s;
    if (t.kind == DecodedText::Kind::Text) s.text = std::move(t.text);
    s.page = page;
    s.location = location;
    s.kind = kind;
    out_.sources.push_back(std::move(s));
  }

  // Looks for the target page in /Dest first and in the action's /D only when /Dest is missing.
  // The page is the first element of the destination array; a destination of another form leaves
  // the page unset, and the title is added all the same.
  void bookmark_source(const Dictionary& item, const EntryLocation& location) {
    const Object* dest = item.get("Dest");
    if (dest == nullptr) {
      if (const Dictionary* action = resolve_dict(doc_, item.get("A"))) dest = action->get("D");
    }
    std::optional<uint32_t> page;
    if (const Array* a = resolve_array(doc_, dest); a != nullptr && !a->empty()) {
      page = page_of_reference(page_numbers_, &a->front());
    }
    add(item, "Title", LabelKind::bookmark_title, page, location);
  }

  // Stores the ids for later without following them. Values that are not references are dropped,
  // since the list holds only ids.
  static void remember(std::vector<ObjectId>& list, const Dictionary& d, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
      const Object* v = d.get(key);
      if (v != nullptr && v->as_reference()) list.push_back(*v->as_reference());
    }
  }

  void bookmarks(const Dictionary& cat) {
    Walker w("bookmarks", out_.notes);
    const Object* outlines = resolve_object(doc_, cat.get("Outlines"));
    // No outline entry, or one that is null, simply means no bookmarks, so no note is made. An
    // entry that exists but yields no dictionary is noted below.
    if (cat.get("Outlines") == nullptr || (outlines != nullptr && outlines->is_null())) return;
    const Dictionary* root = outlines != nullptr ? outlines->as_dict() : nullptr;
    if (root == nullptr) {
      w.note("the outline root could not be read");
      return;
    }
    std::vector<ObjectId> remembered;
    remember(remembered, *root, {"Last", "Prev"});
    // Pass 1: the /First–/Next chains, children before the next sibling.
    std::vector<const Object*> pending;
    if (const Object* first = root->get("First")) pending.push_back(first);
    // The top entry is replaced by its next sibling, then its first child goes above that. If A
    // has /Next B and /First C, the stack goes from [A] to [B] to [B, C], so C is read before B.
    // The stack therefore grows with depth, not with the number of siblings.
    while (!pending.empty()) {
      const Object* entry = pending.back();
      if (entry->is_null()) {
        pending.pop_back();
        continue;
      }
      if (!w.step()) return;
      Resolved r = w.resolve(doc_, *entry);
      if (r.kind == Resolved::Kind::Stop) return;
      if (r.kind == Resolved::Kind::Skip) {
        pending.pop_back();
        continue;
      }
      const Dictionary& item = *r.dict;
      bookmark_source(item, r.location);
      remember(remembered, item, {"Last", "Prev"});
      if (!w.room(pending.size(), 2)) return;
      if (const Object* next = item.get("Next")) {
        pending.back() = next;
      } else {
        pending.pop_back();
      }
      if (const Object* first = item.get("First")) pending.push_back(first);
    }
    // Pass 2: items reachable only through /Last or /Prev.
    while (!remembered.empty()) {
      const ObjectId id = remembered.back();
      remembered.pop_back();
      // Meeting a known id is normal here, as /Last and /Prev usually point at items pass 1 has
      // read. It is skipped before step(), so it costs nothing, and resolve() is avoided because
      // it would stop the walk.
      if (w.visited().count(id) != 0) continue;
      if (!w.step()) return;
      w.visited().insert(id);
      const Object* o = lookup(doc_, id);
      if (o != nullptr && o->is_null()) continue;
      if (o == nullptr || o->as_dict() == nullptr) {
        w.note("object " + num(id.number) + " could not be read");
        continue;
      }
      bookmark_source(*o->as_dict(), EntryLocation::of(id));
      if (!w.room(remembered.size(), 4)) return;
      // All four links are kept, because an item that pass 1 missed may lead to children and
      // siblings that it missed as well.
      remember(remembered, *o->as_dict(), {"First", "Next", "Last", "Prev"});
    }
  }

  void field_sources(const Dictionary& d, std::optional<uint32_t> page, const EntryLocation& location) {
    add(d, "TU", LabelKind::form_tooltip, page, location);
    add(d, "TM", LabelKind::form_export_name, page, location);
  }

  void form_fields(const Dictionary& cat) {
    Walker w("form fields", out_.notes);
    std::vector<const Object*> pending;
    const Object* form_entry = cat.get("AcroForm");
    const Object* form_value = resolve_object(doc_, form_entry);
    // A missing or null form is not noted, and neither that nor an unreadable form ends the
    // method: with nothing pending, control still reaches widgets().
    if (form_entry != nullptr && (form_value == nullptr || !form_value->is_null())) {
      const Dictionary* form = form_value != nullptr ? form_value->as_dict() : nullptr;
      if (form == nullptr) {
        w.note("the form dictionary could not be read");
      } else if (const Object* fields = form->get("Fields")) {
        const Array* list = resolve_array(doc_, fields);
        if (list == nullptr) {
          w.note("the field list could not be read");
        } else {
          for (const Object& f : *list) pending.push_back(&f);
        }
      }
    }
    while (!pending.empty()) {
      // Entries are taken from the back, so fields are read last to first, and a field's kids come
      // before the siblings still waiting.
      const Object* entry = pending.back();
      pending.pop_back();
      if (!w.step()) return;
      Resolved r = w.resolve(doc_, *entry);
      if (r.kind == Resolved::Kind::Stop) return;
      if (r.kind == Resolved::Kind::Skip) continue;
      const Dictionary& field = *r.dict;
      std::optional<uint32_t> page = page_of_reference(page_numbers_, field.get("P"));
      // The field's own /P wins. Otherwise the page whose annotation list names this object is
      // used; that map is keyed by object id, so a direct field has nothing to look up. Kids do
      // not inherit a page from their parent.
      if (!page && r.location.object) {
        auto it = annotation_pages_.find(*r.location.object);
        if (it != annotation_pages_.end()) page = it->second;
      }
      field_sources(field, page, r.location);
      const Object* kids = field.get("Kids");
      if (kids != nullptr && !kids->is_null()) {
        const Array* list = resolve_array(doc_, kids);
        if (list == nullptr) {
          w.note("a field's /Kids could not be read");
        } else {
          if (!w.room(pending.size(), list->size())) return;
          for (const Object& k : *list) pending.push_back(&k);
        }
      }
    }
    // Must follow the field walk and use the same walker: its visited set tells climb() where to
    // end, and its count keeps running against the same limit.
    widgets(w);
  }

  // widgets reads the fields of widget annotations found on pages, climbing
  // /Parent up to the first object the field walk already covered.
  void widgets(Walker& w) {
    for (size_t i = 0; i < pages_.pages.size(); ++i) {
      const auto page_number = static_cast<uint32_t>(i + 1);
      const Object* page = lookup(doc_, pages_.pages[i]);
      const Dictionary* pd = page != nullptr ? page->as_dict() : nullptr;
      // Unreadable pages and lists are passed over in silence here, because annotations() is the
      // walk that reports them.
      if (pd == nullptr) continue;
      const Array* annots = resolve_array(doc_, pd->get("Annots"));
      if (annots == nullptr) continue;
      for (const Object& a : *annots) {
        auto id = a.as_reference();
        if (!id) continue;
        const Object* annot = lookup(doc_, *id);
        const Dictionary* ad = annot != nullptr ? annot->as_dict() : nullptr;
        if (ad == nullptr) continue;
        if (!name_is(resolve_name(doc_, ad->get("Subtype")), "Widget")) continue;
        if (!climb(w, *id, page_number)) return;
      }
    }
  }

  // climb returns false when the walk must stop.
  bool climb(Walker& w, ObjectId start, uint32_t page) {
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    ObjectId current = start;
    for (;;) {
      // This test must precede the one on visited(). Each climbed object enters both sets, so in a
      // loop from A to B and back to A, the other order would return quietly at A and the loop
      // would go unreported.
      if (!seen.insert(current).second) {
        w.note("object " + num(current.number) + " is its own ancestor (a /Parent loop)");
        return true;
      }
      // This also ends a climb at a parent reached from an earlier widget, so two widgets under
      // one field add its labels once.
      if (w.visited().count(current) != 0) return true;
      if (!w.step()) return false;
      w.visited().insert(current);
      const Object* o = lookup(doc_, current);
      const Dictionary* d = o != nullptr ? o->as_dict() : nullptr;
      if (d == nullptr) {
        w.note("object " + num(current.number) + " could not be read");
        return true;
      }
      // Ancestors get the page of the widget the climb began at, whichever page their other
      // widgets are on.
      field_sources(*d, page, EntryLocation::of(current));
      const Object* parent = d->get("Parent");
      if (parent == nullptr || parent->is_null()) return true;
      if (auto next = parent->as_reference()) {
        current = *next;
        continue;
      }
      w.note("object " + num(current.number) + "'s /Parent is not a reference");
      return true;
    }
  }

  // A structure entry waiting to be read, with the page it inherits from the elements above it if
  // it names none itself.
  struct TagEntry {
    const Object* value;
    std::optional<uint32_t> page;
  };

  // push_kids pushes a /K value: an array's elements (directly or through
  // one reference), or the value itself.
  bool push_kids(Walker& w, std::vector<TagEntry>& pending, const Object* k, std::optional<uint32_t> page) {
    if (k == nullptr) return true;
    if (const Array* list = resolve_array(doc_, k)) {
      if (!w.room(pending.size(), list->size())) return false;
      for (const Object& e : *list) pending.push_back({&e, page});
      return true;
    }
    // No room check is needed for a single value: the caller has just popped an entry, or the list
    // is still empty, so the list does not outgrow its earlier size.
    pending.push_back({k, page});
    return true;
  }

  void tags(const Dictionary& cat) {
    Walker w("tags", out_.notes);
    const Object* root_entry = cat.get("StructTreeRoot");
    if (root_entry == nullptr || root_entry->is_null()) return;
    const Dictionary* root = resolve_dict(doc_, root_entry);
    if (root == nullptr) {
      // Resolved a second time to tell a reference to a null object, which means no tags, from a
      // root that is broken and deserves a note.
      const Object* o = resolve_object(doc_, root_entry);
      if (o != nullptr && o->is_null()) return;
      w.note("the structure tree root could not be read");
      return;
    }
    std::vector<TagEntry> pending;
    if (!push_kids(w, pending, root->get("K"), std::nullopt)) return;
    constexpr uint64_t kQueueLimit = 4 * kLabelWalkLimit;
    while (!pending.empty()) {
      TagEntry entry = pending.back();
      pending.pop_back();
      // Counted before the filter below, since the numbers it drops do not reach step() and would
      // otherwise go unbounded.
      if (++w.count() > kQueueLimit) {
        w.stop_with("tags: more than " + std::to_string(kQueueLimit) + " queue entries, the rest were not inspected");
        return;
      }
      const Object* target = resolve_object(doc_, entry.value);
      // Dropped before resolve(), which would note a direct number as not a dictionary and would
      // stop the walk at a number object shared by two elements.
      if (entry.value->is_null() || entry.value->kind() == ObjectKind::Integer ||
          (entry.value->as_reference() && target != nullptr &&
           (target->is_null() || target->kind() == ObjectKind::Integer))) {
        continue;  // marked-content identifiers
      }
      if (!w.step()) return;
      Resolved r = w.resolve(doc_, *entry.value);
      if (r.kind == Resolved::Kind::Stop) return;
      if (r.kind == Resolved::Kind::Skip) continue;
      const Dictionary& element = *r.dict;
      const std::optional<std::string> type = resolve_name(doc_, element.get("Type"));
      // These two kinds point at page content or at an object and are not structure elements, so
      // neither a title nor kids are read from them.
      if (name_is(type, "OBJR") || name_is(type, "MCR")) continue;
      std::optional<uint32_t> page = page_of_reference(page_numbers_, element.get("Pg"));
      // An element that names no page takes its parent's. Under an element on page 3, a child
      // without /Pg gets 3, and a grandchild whose /Pg is page 5 gets 5 and passes that on to its
      // own kids.
      if (!page) page = entry.page;
      add(element, "T", LabelKind::tag_title, page, r.location);
      if (!push_kids(w, pending, element.get("K"), page)) return;
    }
  }

  void annotations() {
    Walker w("annotations", out_.notes);
    if (pages_.incomplete) w.note("the page tree could not be fully read");
    // Kept apart from the walker's visited set because an annotation listed twice should not end
    // the walk. The repeat is skipped before step(), so it is not charged, and the first page that
    // lists it is the one recorded.
    std::unordered_set<ObjectId, ObjectIdHash> met;
    for (size_t i = 0; i < pages_.pages.size(); ++i) {
      const auto page_number = static_cast<uint32_t>(i + 1);
      const Object* page = lookup(doc_, pages_.pages[i]);
      const Dictionary* pd = page != nullptr ? page->as_dict() : nullptr;
      if (pd == nullptr) {
        w.note("page " + num(page_number) + " could not be read");
        continue;
      }
      const Object* annots_entry = pd->get("Annots");
      if (annots_entry == nullptr || annots_entry->is_null()) continue;
      const Array* annots = resolve_array(doc_, annots_entry);
      if (annots == nullptr) {
        // A list that resolves to null counts as no annotations; one that cannot be resolved, or
        // is something other than an array, is noted.
        const Object* o = resolve_object(doc_, annots_entry);
        if (o == nullptr || !o->is_null()) w.note("page " + num(page_number) + "'s annotation list could not be read");
        continue;
      }
      for (const Object& element : *annots) {
        auto id = element.as_reference();
        if (id && !met.insert(*id).second) continue;
        if (!w.step()) return;
        if (element.is_null()) continue;
        const Dictionary* annot = element.as_dict();
        EntryLocation location = EntryLocation::direct();
        if (id) {
          const Object* o = lookup(doc_, *id);
          if (o != nullptr && o->is_null()) continue;
          if (o == nullptr || o->as_dict() == nullptr) {
            w.note("object " + num(id->number) + " could not be read");
            continue;
          }
          annot = o->as_dict();
          location = EntryLocation::of(*id);
        } else if (annot == nullptr) {
          w.note("page " + num(page_number) + " lists a non-annotation");
          continue;
        }
        const std::optional<std::string> subtype = resolve_name(doc_, annot->get("Subtype"));
        // An annotation whose subtype is missing or unreadable is kept, so its /Contents is still
        // collected.
        if (subtype && is_markup_subtype(*subtype)) continue;
        add(*annot, "Contents", LabelKind::annotation_description, page_number, location);
      }
    }
  }

  // The walks keep raw pointers into this document's objects while they load others, so it must
  // outlive the collector and leave loaded objects in place.
  const Document& doc_;
  PageList pages_;
  PageNumberMap page_numbers_;
  PageNumberMap annotation_pages_;
  LabelSources out_;
};

}  // namespace

// Page numbers start at 1. If a page object is listed twice, the later position wins: ids 7, 9, 7
// give 7 the number 3 and 9 the number 2.
PageNumberMap build_page_number_map(const PageList& pages) {
  PageNumberMap map;
  for (size_t i = 0; i < pages.pages.size(); ++i) map[pages.pages[i]] = static_cast<uint32_t>(i + 1);
  return map;
}

// Unlike the page map, emplace keeps the first page that lists an annotation, which agrees with
// how annotations() treats repeats. Annotations written directly in the list have no id and are
// left out.
PageNumberMap build_annotation_page_map(const Document& doc, const PageList& pages) {
  PageNumberMap map;
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    const Object* page = lookup(doc, pages.pages[i]);
    const Dictionary* pd = page != nullptr ? page->as_dict() : nullptr;
    if (pd == nullptr) continue;
    const Array* annots = resolve_array(doc, pd->get("Annots"));
    if (annots == nullptr) continue;
    for (const Object& a : *annots) {
      if (auto id = a.as_reference()) map.emplace(*id, static_cast<uint32_t>(i + 1));
    }
  }
  return map;
}

LabelSources collect_label_sources(const Document& doc) { return Collector(doc).run(); }

}  // namespace veskar
