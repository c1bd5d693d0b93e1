// Small tolerant helpers over the object model that every PDF reader of the
// core uses: reference resolution with typed results, the two number
// readings, collectors over arrays, and the operand readers of content
// operations. They never fail on a wrong kind, a missing key or a reference
// that does not resolve: the result is then none (nullptr or an empty
// optional), false or a stopped collector. Borrowed results point into the
// document (or into the object passed in) and live as long as it is not
// changed; owned results are deep copies the caller keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// ---- Resolution -----------------------------------------------------------
// Each takes the document and an object that may be absent (nullptr), so that
// a dictionary lookup can be passed straight in.

// resolve_object returns |obj| when it is not a reference, the object the
// reference leads to (get object: at most 128 further hops) when it is, and
// nullptr for an absent object or a reference that cannot be resolved. The
// result is never a reference.
const Object* resolve_object(const Document& doc, const Object* obj);

// resolve_dict returns the dictionary |obj| resolves to; nullptr for any
// other kind (a stream included).
const Dictionary* resolve_dict(const Document& doc, const Object* obj);

// one_hop returns |obj|, or for a reference the object stored under its id
// without following further references; nullptr when there is none.
const Object* one_hop(const Document& doc, const Object* obj);

// catalog_mut returns the catalog for editing: the trailer's /Root when it
// is a dictionary, or the dictionary object it names; nullptr otherwise.
Dictionary* catalog_mut(Document& doc);

// resolve_array returns the array |obj| resolves to, or nullptr.
const Array* resolve_array(const Document& doc, const Object* obj);

// resolve_name returns the bytes of the name |obj| resolves to, or none.
std::optional<std::string> resolve_name(const Document& doc, const Object* obj);

// resolve_owned returns a deep copy of resolve_object(|obj|); fails with the
// object model's error when a reference cannot be resolved.
Result<Object, PdfError> resolve_owned(const Document& doc, const Object& obj);

// resolve_dict_owned and resolve_array_owned return a deep copy of the
// dictionary or array |obj| resolves to, or none.
std::optional<Dictionary> resolve_dict_owned(const Document& doc, const Object* obj);
std::optional<Array> resolve_array_owned(const Document& doc, const Object* obj);

// dict_copy_of returns a deep copy of the dictionary of object |id| (get
// object), or of its stream's dictionary; none for other kinds or a missing
// object.
std::optional<Dictionary> dict_copy_of(const Document& doc, ObjectId id);

// ---- Numbers ----------------------------------------------------------------
// The two readings differ for Integers of magnitude above 16,777,216.

// resolve_number returns, after resolution, an Integer converted to a double
// or a Real widened; none for other kinds.
std::optional<double> resolve_number(const Document& doc, const Object* obj);

// resolve_f32 returns, after resolution, a Real or an Integer rounded to the
// nearest 32-bit float; none for other kinds.
std::optional<float> resolve_f32(const Document& doc, const Object* obj);

// ---- Collectors ---------------------------------------------------------------
// Each stops at the first unusable element; the whole result is then none (or
// the error).

// collect_numbers reads every element of |array| resolved, an Integer rounded
// to a 32-bit float or a Real, widened to double.
std::optional<std::vector<double>> collect_numbers(const Document& doc, const Array& array);

// next_finite_number reads one element for a caller that collects: resolved,
// an Integer as a double or a finite Real widened; none otherwise.
std::optional<double> next_finite_number(const Document& doc, const Object& obj);

// collect_unsigned_integers reads every element resolved as an Integer of at
// least 0.
std::optional<std::vector<uint64_t>> collect_unsigned_integers(const Document& doc, const Array& array);

// next_name_owned reads one element for a caller that collects: a Name (not
// resolved) as owned bytes; otherwise a Type error naming "Name" and the kind
// found.
Result<std::string, PdfError> next_name_owned(const Object& obj);

// parse_unsigned_list reads |bytes| as tokens split at PDF white space (empty
// tokens skipped), each valid UTF-8 and an unsigned 64-bit decimal with an
// optional leading "+".
std::optional<std::vector<uint64_t>> parse_unsigned_list(std::string_view bytes);

// push_literal_strings appends each of |strings| to |out| as a String object
// in literal form.
void push_literal_strings(Array& out, const std::vector<std::string>& strings);

// kObjectUseLimit: the most uses two tallies together may record for an
// object that next_within_use_limit keeps.
inline constexpr uint64_t kObjectUseLimit = 99;

// UseTally: how often each object has been used so far.
using UseTally = std::map<ObjectId, uint64_t>;

// next_within_use_limit returns, in order, the ids of |ids| whose counts in
// |first| and |second| add up to at most 99 (an absent id counts 0; the sum
// saturates).
std::vector<ObjectId> next_within_use_limit(const std::vector<ObjectId>& ids, const UseTally& first,
                                            const UseTally& second);

// ---- Operator operands --------------------------------------------------------

// operand_finite returns operand |index| (0-based) of an operation as a
// number (an Integer rounded to a 32-bit float, or a Real) widened to double.
// Fails with "{op}: missing/non-numeric operand {index}" when the index is
// past the end or the operand is not a number, and with "{op}: operand
// {index} is not finite" for an infinite or not-a-number value.
Result<double> operand_finite(const Array& operands, size_t index, std::string_view op);

// next_cm_operand is operand_finite for operand |index| of a "cm" operation.
Result<double> next_cm_operand(const Array& operands, size_t index);

// collect_tm_operands reads the six operands of a "Tm" operation; the first
// error stops and is returned.
Result<std::array<double, 6>> collect_tm_operands(const Array& operands);

// operand_name returns the bytes of |operand| when it is a Name, else none
// (also for an absent operand, nullptr).
std::optional<std::string> operand_name(const Object* operand);

// marked_content_semantic_text returns true when |op| is exactly "BDC" or
// "DP" and one of its operands is a direct dictionary holding a direct
// String under "ActualText", "Alt" or "E". Properties named through a
// resource name are not looked up.
bool marked_content_semantic_text(const ContentOp& op);

// any_marked_content_semantic_text returns true when some operation of |ops|
// is marked_content_semantic_text.
bool any_marked_content_semantic_text(const std::vector<ContentOp>& ops);

// MarkedSemanticPayloads: the semantic-text payloads of one stream's
// marked content, split by whether each can be tied to the content it
// stands for. |tied|: the indices, ascending, of the BDC operations whose
// direct property dictionary holds a direct String /ActualText, when every
// marked-content sequence of the stream is closed exactly once (BMC and BDC
// open one, EMC closes one). |untied|: some other payload is there: a
// String /Alt or /E on a BDC or DP, an /ActualText on a DP (it marks no
// content), or any /ActualText of a stream whose sequences do not balance.
struct MarkedSemanticPayloads {
  std::vector<size_t> tied;
  bool untied = false;
};
MarkedSemanticPayloads marked_semantic_payloads(const std::vector<ContentOp>& ops);

// marked_actual_text returns the direct String /ActualText of a BDC
// operation's direct property dictionary, or null.
const std::string* marked_actual_text(const ContentOp& op);

}  // namespace veskar
