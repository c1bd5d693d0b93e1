/*
 * Loads a PDF and checks that the objects obtained are the ones its cross-reference data names,
 * returning the document together with sentences about each kind of mismatch. load_with_provenance
 * drives it: a load that captures object streams, a second load where needed to learn which
 * objects have their own place, the object-stream check, and a separate reading of the
 * cross-reference chain. The loader's table is then checked against the bytes, and the chain
 * against the loader's table. Only a failed first load is an error; everything else becomes a
 * finding.
 */
#include "veskar/pdf/provenance.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "veskar/pdf/objstm_check.hpp"
#include "veskar/pdf/raw_value.hpp"
#include "veskar/pdf/xref_chain.hpp"

namespace veskar {

namespace {

// Ten digits are enough for the largest 32-bit number, 4294967295, and can never overflow the
// 64-bit value they are read into.
constexpr size_t kMaxHeaderDigits = 10;

// The capture hook works through one process-wide state that can hold the
// objects of one load only, so whole provenance loads are serialised. Lock
// order: this lock, then the capture state's, never the reverse.
std::mutex& load_lock() {
  static std::mutex lock;
  return lock;
}

bool is_ascii_alnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// OwnPlace: what is known about the objects read from their own place.
struct OwnPlace {
  enum class Kind { NotNeeded, Set, Failed };
  // NotNeeded sends the caller to the document itself to ask whether an object was read.
  Kind kind = Kind::NotNeeded;
  std::set<ObjectId> ids;  // Set
  std::string error;       // Failed
};

bool has_object_stream(const Document& doc) {
  for (const auto& [id, object] : doc.objects()) {
    const Stream* s = object.as_stream();
    if (s != nullptr && s->dict.type_is("ObjStm")) return true;
  }
  return false;
}

// Loads the bytes again with a hook that turns each object it is given into null, so that no
// object stream is left to supply members; the ids that remain are those read from their own
// place. Without object streams there is no second source to tell apart, so the extra load is
// skipped, as it is for encrypted files.
OwnPlace own_place(std::string_view bytes, const Document& doc, const CapturedObjectStreams& captured) {
  OwnPlace out;
  if (doc.encrypted() || (captured.empty() && !has_object_stream(doc))) return out;
  LoadOptions options;
  options.hook = null_every_object;
  auto second = Document::load(bytes, options);
  if (!second) {
    out.kind = OwnPlace::Kind::Failed;
    out.error = second.error().text();
    return out;
  }
  out.kind = OwnPlace::Kind::Set;
  for (const auto& entry : second.value().objects()) out.ids.insert(entry.first);
  return out;
}

}  // namespace

// total counts every finding while kept stops at kMaxKeptFindings, so three findings beyond the
// cap add the line "and 3 more".
std::vector<std::string> FindingList::sentences() const {
  std::vector<std::string> out = kept;
  if (total > kMaxKeptFindings) out.push_back("and " + std::to_string(total - kMaxKeptFindings) + " more");
  return out;
}

void push_finding(FindingList& list, std::string sentence) {
  if (list.kept.size() < kMaxKeptFindings) list.kept.push_back(std::move(sentence));
  ++list.total;
}

void null_every_object(ObjectId, Object& object) { object = Object::null(); }

bool object_header_at(std::string_view data, uint64_t offset, uint32_t number, uint16_t generation) {
  // An offset equal to the size is let through and fails below, where no digit can be read.
  if (offset > data.size()) return false;
  RawCursor c(data, static_cast<size_t>(offset));
  auto digits = [&]() -> std::optional<uint64_t> {
    const size_t start = c.pos;
    uint64_t v = 0;
    // A longer run of digits stops after ten, and the next digit then fails the test for a blank.
    while (c.pos < data.size() && c.pos - start < kMaxHeaderDigits && data[c.pos] >= '0' && data[c.pos] <= '9') {
      v = v * 10 + static_cast<uint64_t>(data[c.pos] - '0');
      ++c.pos;
    }
    if (c.pos == start) return std::nullopt;
    return v;
  };
  auto blank_at_least_one = [&]() {
    const size_t start = c.pos;
    c.skip_blank();
    return c.pos > start;
  };
  c.skip_blank();
  auto n = digits();
  if (!n || !blank_at_least_one()) return false;
  auto g = digits();
  if (!g || !blank_at_least_one()) return false;
  if (data.size() - c.pos < 3 || data.compare(c.pos, 3, "obj") != 0) return false;
  const size_t after = c.pos + 3;
  // The keyword must end here: "12 0 obj<<" is accepted and "12 0 objx" is not.
  if (after < data.size() && is_ascii_alnum(static_cast<uint8_t>(data[after]))) return false;
  return *n == number && *g == generation;
}

Result<CheckedLoad, PdfError> load_with_provenance(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(load_lock());

  begin_capture();
  LoadOptions options;
  options.hook = capture_object_streams;
  auto loaded = Document::load(bytes, options);
  // Ended before the result is examined, so a failed load also leaves the capture state inactive
  // and empty.
  CapturedObjectStreams captured = end_capture();
  if (!loaded) return fail(loaded.take_error());
  Document doc = std::move(loaded).value();
  const bool encrypted = doc.encrypted();

  // Runs after the capture has ended and uses another hook, so the second load cannot disturb the
  // captured records.
  const OwnPlace own = own_place(bytes, doc, captured);
  FindingList findings;
  const ObjStmReport report = check_object_streams(doc, captured, encrypted, doc.xref(), findings);
  // The raw copies have served their purpose and are released before the chain is read.
  captured.clear();
  const auto chain = read_xref_chain(bytes, doc);

  if (own.kind == OwnPlace::Kind::Failed) {
    push_finding(findings, "it could not be confirmed which objects were read from their own place in the file (" +
                               own.error + ")");
  }

  // Table offsets are applied to this view, not to bytes directly.
  const std::string_view data = addressed_data(bytes);
  for (const auto& [n, entry] : doc.xref()) {
    const std::string num = std::to_string(n);
    if (entry.kind == XrefEntry::Kind::InUse) {
      const ObjectId id{n, entry.generation};
      if (!object_header_at(data, entry.offset, n, entry.generation)) {
        push_finding(findings, "the cross-reference table puts object " + num + " where no such object starts");
        // One finding per object is enough, so the question whether it was read is not asked as
        // well.
        continue;
      }
      // The failure was already reported once above, and repeating it for each object would only
      // use up the kept findings.
      if (own.kind == OwnPlace::Kind::Failed) continue;
      // With a Set, presence in the document is not enough: an object listed at its own place may
      // have come from an object stream instead.
      const bool read = own.kind == OwnPlace::Kind::Set ? own.ids.count(id) != 0 : doc.find(id) != nullptr;
      const bool is_encrypt_dict = chain.ok() && chain.value().encrypt == id;
      if (!read && !is_encrypt_dict) {
        push_finding(findings, "object " + num + " is listed in the cross-reference table but could not be read");
      }
    } else if (entry.kind == XrefEntry::Kind::Compressed) {
      // Such a stream already has a finding of its own, so its objects are not reported one by
      // one.
      if (report.unchecked.count(entry.container) != 0) continue;
      auto list = report.members.find(entry.container);
      // The index must lead to this very number: if the stream's header lists 7 and 9, an entry
      // with index 1 is right only for object 9.
      const bool held =
          list != report.members.end() && entry.index < list->second.size() && list->second[entry.index] == n;
      if (!held) {
        push_finding(findings, "object " + num + " is recorded as entry " + std::to_string(entry.index) +
                                   " of object stream " + std::to_string(entry.container) +
                                   ", which does not hold it there");
      }
    }
  }

  if (!chain) {
    push_finding(findings, "the cross-reference data could not be read independently (" + chain.error() +
                               "), so it could not be checked that every object was loaded");
  } else {
    // The opposite direction to the loop above: it starts from the separately read chain and so
    // finds objects that the loader's table lacks or puts elsewhere. Kind, place and generation or
    // index must all agree.
    for (const auto& [n, entry] : chain.value().entries) {
      auto lib = doc.xref().find(n);
      bool matches = false;
      if (lib != doc.xref().end()) {
        const XrefEntry& e = lib->second;
        if (entry.kind == IndependentEntry::Kind::InUse) {
          matches = e.kind == XrefEntry::Kind::InUse && e.offset == entry.offset() && e.generation == entry.generation;
        } else if (entry.kind == IndependentEntry::Kind::Compressed) {
          matches = e.kind == XrefEntry::Kind::Compressed && e.container == entry.container && e.index == entry.index();
        }
      }
      if (!matches) {
        push_finding(findings,
                     "object " + std::to_string(n) +
                         " is in use according to the file's cross-reference data, but was not loaded from there");
      }
    }
  }

  return CheckedLoad{std::move(doc), findings.sentences()};
}

}  // namespace veskar
