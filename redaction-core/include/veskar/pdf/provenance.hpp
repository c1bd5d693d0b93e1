// Independent load with provenance, of the inflate module: a PDF loaded by
// our object model and then proved, from the file's own bytes, to have had
// every declared object loaded from its own place and unchanged. Verification
// must not trust the loader blindly: one that reads an object from the wrong
// place, drops a member of an object stream or silently repairs a broken
// table could hide content that the output still carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kMaxKeptFindings: findings kept in detail; later ones are only counted.
inline constexpr size_t kMaxKeptFindings = 5;

// FindingList: the first five findings in the order found and the number of
// all findings pushed.
struct FindingList {
  std::vector<std::string> kept;
  size_t total = 0;

  // sentences returns the kept findings, followed by "and N more" when more
  // than five were pushed.
  std::vector<std::string> sentences() const;
};

// push_finding records |sentence|; a sixth or later finding is only counted.
void push_finding(FindingList& list, std::string sentence);

// CheckedLoad: the loaded document (owned by the caller) and why its
// provenance could not be confirmed (at most six sentences; empty when every
// check passed).
struct CheckedLoad {
  Document document;
  std::vector<std::string> findings;
};

// load_with_provenance loads |bytes| with the object model and checks every
// object's provenance against the file's own cross-reference data and object
// streams. Fails only with the object model's load error, unchanged. Calls
// are serialised across threads.
Result<CheckedLoad, PdfError> load_with_provenance(std::string_view bytes);

// null_every_object is the hook of the second load: it replaces |object| with
// null and keeps it, so that no object stream's members are expanded.
void null_every_object(ObjectId id, Object& object);

// object_header_at returns true when "N G obj" for |number| and |generation|
// starts at |offset| of |data| (white space and comments before and between,
// 1 to 10 digits each, "obj" not followed by a letter or digit).
bool object_header_at(std::string_view data, uint64_t offset, uint32_t number, uint16_t generation);

}  // namespace veskar
