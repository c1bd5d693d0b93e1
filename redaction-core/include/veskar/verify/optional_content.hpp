// Optional content visibility: which optional-content groups and membership
// dictionaries a viewer opening the document for viewing hides, evaluated
// from the default configuration. Text hidden in a layer survives redaction
// unseen, so any configuration this cannot evaluate exactly is an error, never
// read as one that hides nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/object_walks.hpp"

namespace veskar {

// kOptionalContentMaxDepth: nesting cap of visibility expressions and of the
// search for membership dictionaries inside one object.
inline constexpr size_t kOptionalContentMaxDepth = 32;

// HiddenOptionalContent: one hidden entry. |item_kind| 0 is a group, 1 a
// membership dictionary (then |object_id| is the indirect object it was found
// in, itself or one holding it by value).
struct HiddenOptionalContent {
  uint32_t item_kind = 0;
  ObjectId object_id;
  bool operator==(const HiddenOptionalContent&) const = default;
};

// OptionalContentResult: the hidden entries (groups first, then membership
// dictionaries) and the first error met. A fatal error leaves the list empty.
struct OptionalContentResult {
  std::vector<HiddenOptionalContent> hidden_items;
  std::optional<std::string> first_error;
};

// OptionalContentConfig: the evaluated default configuration.
struct OptionalContentConfig {
  IdSet off_set;
  IdSet on_set;
  bool base_state_off = false;
};

// MembershipRecord: a membership dictionary and the indirect object it was
// found in.
struct MembershipRecord {
  ObjectId id;
  Dictionary dict;
};

// VisibilityMemo: results of referenced sub-expressions within one membership
// dictionary's evaluation.
using VisibilityMemo = std::unordered_map<ObjectId, Result<bool>, ObjectIdHash>;

// hidden_optional_content evaluates the document's default optional-content
// configuration and lists every group and membership dictionary it hides.
OptionalContentResult hidden_optional_content(const Document& doc);

// hidden_optional_content_sentence returns "{} optional-content layer(s) or
// membership dictionaries hidden by default (objects: {})" for a non-empty
// |items|.
std::string hidden_optional_content_sentence(std::span<const HiddenOptionalContent> items);

// format_object_list returns at most 16 ids as "N G" and then "and {} more"
// for the rest, joined by ", ".
std::string format_object_list(std::span<const ObjectId> ids);

// reference_id_list returns the ids of the array |value| resolves to, each
// element a reference to an existing dictionary. Fails with "{label} is not an
// array", "{label} contains a non-reference entry" or "{label} contains
// unresolved reference (N, G)" at the first bad element.
Result<std::vector<ObjectId>> reference_id_list(const Document& doc, const Object* value, std::string_view label);

// optional_id_set returns the ids of reference_id_list of |dict|'s |key| as a
// set, empty when the key is absent; or that list's error.
Result<IdSet> optional_id_set(const Document& doc, const Dictionary& dict, std::string_view key,
                              std::string_view label);

// ocg_visible returns false for an id in the off set; otherwise, with the
// base state OFF, true only for an id in the on set; otherwise true.
bool ocg_visible(const OptionalContentConfig& config, ObjectId id);

// is_membership_dict returns true when /Type is the direct name /OCMD, /VE is
// present, or both /OCGs and /P are present.
bool is_membership_dict(const Dictionary& dict);

// collect_membership_dicts appends a record (|top|, copy) for every membership
// dictionary in |obj| by value, at nesting |depth|; references are not
// followed. Returns the depth error beyond 32 levels, or none.
std::optional<std::string> collect_membership_dicts(ObjectId top, const Object& obj, size_t depth,
                                                    std::vector<MembershipRecord>& records);

// eval_visibility_operand evaluates one operand of a visibility expression
// (a group reference, a reference to an expression, or an expression) at
// |depth|, with the cycle guard |in_progress| and |memo|. Fails with the
// expression's error text.
Result<bool> eval_visibility_operand(const Document& doc, const Object& operand, size_t depth,
                                     const OptionalContentConfig& config, IdSet& in_progress, VisibilityMemo& memo);

// eval_visibility_expression evaluates an /And, /Or or /Not array (one
// reference followed) at |depth|.
Result<bool> eval_visibility_expression(const Document& doc, const Object& expression, size_t depth,
                                        const OptionalContentConfig& config, IdSet& in_progress, VisibilityMemo& memo);

}  // namespace veskar
