// Raw object carving: objects read straight out of a slice of PDF bytes
// without trusting any cross-reference data. An incremental update leaves the
// objects it replaced or deleted in the file where no table points at them;
// the earlier-revision scan reads them through these functions. Every object
// header in the slice is found, repeated definitions of one number are split
// into layers, and each layer is wrapped into a minimal file our loader reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// RevisionReason: why an earlier revision could not be read completely.
enum class RevisionReason : uint8_t {
  Encrypted = 0,       // the file is encrypted and the increment holds objects
  Unreadable = 1,      // an object, a stream length or a member table could not be read
  Undecoded = 2,       // a stream did not decode completely, or its filters and parameters disagree
  UnreadableText = 3,  // text this build cannot read
  TooDeep = 4,         // objects nested deeper than 64 levels
  PageText = 5,        // the revision's own page text was not read completely
  OutsideBudget = 6,   // beyond the scan's revision or byte budget
  TooManyObjects = 7,  // too many headers, layers or repeated members
};
using RevisionReasons = std::set<RevisionReason>;

// ObjectHeader: one "N G obj" found in raw bytes; offsets count from the
// start of the slice.
struct ObjectHeader {
  size_t start = 0;  // first digit of the object number
  uint32_t number = 0;
  uint16_t generation = 0;
  size_t keyword = 0;  // the "obj" keyword
  bool operator==(const ObjectHeader&) const = default;
};

// Carving bounds.
inline constexpr size_t kMaxCarvedHeaders = 2'000'000;
inline constexpr size_t kMaxCarvedLayers = 8;
inline constexpr size_t kCarveDecodeCap = 16'777'216;

// find_object_headers returns every object header of |slice|, sorted by
// start, without exact duplicates. The gaps between the number, the
// generation and "obj" may hold white space, or white space and comments;
// every reading of them is recorded.
std::vector<ObjectHeader> find_object_headers(std::string_view slice);

// split_into_layers puts the (c+1)-th definition of each object number into
// layer c, keeping slice order, so no layer defines a number twice.
std::vector<std::vector<ObjectHeader>> split_into_layers(const std::vector<ObjectHeader>& headers);

// wrap_objects_as_pdf returns a minimal PDF file that embeds all of |slice|
// and whose cross-reference table points at the objects of |layer|.
std::string wrap_objects_as_pdf(std::string_view slice, const std::vector<ObjectHeader>& layer);

// keep_object_streams_opaque: the load hook for wrapped files; an object
// stream becomes /Type /VeskarObjStm, so its members are read here with their
// own numbers instead of being merged by the loader.
void keep_object_streams_opaque(ObjectId id, Object& object);

// object_end_offset returns where |object| (loaded for |header|) ends in
// |slice|: after its value, or after its stream data; the header's start
// when the value cannot be read.
size_t object_end_offset(std::string_view slice, const ObjectHeader& header, const Object& object);

// lex_string_literals appends the literal and hexadecimal strings of |bytes|
// to |out|, the strings inside an array joined into one text; false when a
// string runs unterminated to the end.
bool lex_string_literals(std::string_view bytes, std::vector<std::string>& out);

// split_member_table returns the object numbers and offsets of an object
// stream's header numbers, taken in consecutive pairs.
struct MemberTable {
  std::vector<uint64_t> numbers;
  std::vector<uint64_t> offsets;
};
MemberTable split_member_table(const std::vector<uint64_t>& numbers);

// CarvedObject: one object read from raw bytes.
struct CarvedObject {
  Object value;
  uint32_t number = 0;
  uint16_t generation = 0;
  bool lexing_failed = false;              // an object stream member whose value the raw lexer could not read
  std::vector<std::string> extra_strings;  // strings found around an object stream member
  std::optional<uint32_t> container;       // the object stream that held it
  size_t layer = 0;                        // index into CarvedIncrement::layers
};

// CarvedIncrement: the carved objects of a slice in file order, the reasons
// met, and the loaded layer documents (which resolve the objects'
// references).
struct CarvedIncrement {
  std::vector<CarvedObject> objects;
  RevisionReasons reasons;
  std::vector<std::shared_ptr<const Document>> layers;
  bool has_headers = false;
};

// carve_increment_objects reads every object defined in |slice|. Stream
// lengths given as references are resolved in |resolver| (may be null).
CarvedIncrement carve_increment_objects(std::string_view slice, const Document* resolver);

// unnamed_object_numbers returns, ascending, the numbers of the objects
// that |slice| (the body of |document|'s only revision) defines outside
// every other object's bytes where no cross-reference names them: a number
// defined twice (the table names one copy) or one the document does not
// hold at all. Such an object is earlier content that nothing shows and a
// reader still recovers from the bytes. Stream lengths given as references
// resolve in |document|.
std::vector<uint32_t> unnamed_object_numbers(std::string_view slice, const Document& document);

// FreedNumbers: the object numbers a revision's cross-reference data marks
// free, and whether that data was read completely.
struct FreedNumbers {
  std::set<uint32_t> numbers;
  bool complete = true;
};
FreedNumbers read_freed_numbers(std::string_view slice);

}  // namespace veskar
