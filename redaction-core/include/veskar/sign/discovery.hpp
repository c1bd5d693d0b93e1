// Signature discovery for the signature verifier, which reports on one
// signature only and so must not be shown a decoy while a second signature,
// or an object it could not read, stays out of sight: every signature
// dictionary our object model sees, the single signature value when there is
// exactly one, the objects the cross-reference table lists but the model did
// not load, and a second, independent view of the signature dictionaries
// taken from qpdf's description of the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// SignatureValue: what the verifier checks of one signature dictionary.
struct SignatureValue {
  std::string contents;
  std::array<int64_t, 4> byte_range{};
  bool operator==(const SignatureValue&) const = default;
};

// SignatureLookup: none, several, or exactly one signature value.
struct SignatureLookup {
  enum class Kind { None, Several, One };
  Kind kind = Kind::None;
  SignatureValue value;  // One only
};

enum class CrossCheck { Agree, Disagree, Undescribed };

// kMaxCrossCheckRecords: more signature dictionaries than this on either
// side are not matched one by one; the views count as disagreeing.
inline constexpr size_t kMaxCrossCheckRecords = 1024;

// collect_signature_dictionaries returns every signature dictionary of |doc|
// (is_signature_dict, or the /V of a field whose own or inherited /FT is
// /Sig), each once, in gathering order. The pointers borrow from |doc|.
std::vector<const Dictionary*> collect_signature_dictionaries(const Document& doc);

// find_signature_value returns the one dictionary with a four-integer
// /ByteRange and a string /Contents, Several for two, None for none.
SignatureLookup find_signature_value(const Document& doc);

// list_unloaded_objects returns the object numbers (not 0) the
// cross-reference table lists as in use or compressed that |doc| holds no
// object for, ascending.
std::vector<uint32_t> list_unloaded_objects(const Document& doc);

// describe_in_private_dir returns qpdf's description of |bytes|, written for
// the run into a private work directory "veskar-sigdiscover-XXXXXX" that is
// removed again whatever happens; none when any step fails.
std::optional<Json> describe_in_private_dir(std::string_view bytes);

// cross_check_signatures compares the signature dictionaries of |doc| with
// those of qpdf's |description| of the same bytes.
CrossCheck cross_check_signatures(const Document& doc, const Json& description);

}  // namespace veskar
