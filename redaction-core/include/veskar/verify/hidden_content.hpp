// Hidden-content checks: the ten kinds of content that can carry removed
// information outside the page content, and the probes that judge the kinds
// decided on the loaded object model alone. A probe answers a yes/no fact or
// a finding: none when the document is clean for that kind, otherwise one
// sentence naming the first thing found. Whatever cannot be proven absent is
// a finding ("cannot be ruled out", "could not be read", ...), never clean.
// No probe changes the document or decodes a stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/object_walks.hpp"

namespace veskar {

// HiddenContentKind: the ten kinds, codes 0 to 9 (the engine's warning kinds
// 0 to 9 are the same ten in the same order).
enum class HiddenContentKind : uint8_t {
  Thumbnails = 0,             // check_thumbnails
  DocumentActions = 1,        // check_document_actions
  EmbeddedFiles = 2,          // check_embedded_files
  IncrementalRevisions = 3,   // prove_single_revision, on the file's bytes
  HiddenLayers = 4,           // hidden_optional_content
  CommentAnnotations = 5,     // check_comment_annotations
  SignatureIdentity = 6,      // find_signature_identity
  SemanticText = 7,           // has_semantic_text_strings
  Labels = 8,                 // the label sweep
  RedactedTextInStrings = 9,  // the document string sweep
};

inline constexpr std::array<HiddenContentKind, 10> kHiddenContentKinds = {
    HiddenContentKind::Thumbnails,           HiddenContentKind::DocumentActions, HiddenContentKind::EmbeddedFiles,
    HiddenContentKind::IncrementalRevisions, HiddenContentKind::HiddenLayers,    HiddenContentKind::CommentAnnotations,
    HiddenContentKind::SignatureIdentity,    HiddenContentKind::SemanticText,    HiddenContentKind::Labels,
    HiddenContentKind::RedactedTextInStrings};

// hidden_content_kind_name returns the kind's fixed name ("thumbnails",
// "document-actions", ..., "redacted-text-in-strings").
std::string_view hidden_content_kind_name(HiddenContentKind kind);

// hidden_content_kind_from_code returns the kind of code 0 to 9, or none.
std::optional<HiddenContentKind> hidden_content_kind_from_code(uint8_t code);

// check_thumbnails: a page dictionary that still has /Thumb (not inherited).
std::optional<std::string> check_thumbnails(const Document& doc);

// check_document_actions: a catalog /OpenAction or /Names /JavaScript, or any
// /AA or action-shaped /A in any object or the trailer.
std::optional<std::string> check_document_actions(const Document& doc);

// check_comment_annotations: a markup annotation anywhere in the object
// graph or in a page's /Annots, or an annotation whose subtype is unknown.
std::optional<std::string> check_comment_annotations(const Document& doc);

// find_signature_identity: a signature dictionary (or one that may be one)
// that still carries /Name, /ContactInfo, /Reason, /Location or /M.
std::optional<std::string> find_signature_identity(const Document& doc);

// metadata_absent returns true when no document metadata is left: no trailer
// /Info, no /Metadata key anywhere by value, no metadata stream.
bool metadata_absent(const Document& doc);

// has_semantic_text_strings returns true when a dictionary's /ActualText,
// /Alt or /E is a string or a reference to an indirect string.
bool has_semantic_text_strings(const Document& doc);

// is_signature_candidate returns true when /Type is a reference that does not
// resolve, or is_signature_dict holds.
bool is_signature_candidate(const Document& doc, const Dictionary& dict);

// has_signature_dictionary returns true when any object or the trailer holds
// a dictionary is_signature_candidate accepts.
bool has_signature_dictionary(const Document& doc);

// has_non_link_action returns true when |obj| by value holds /AA, or an
// action-shaped /A that is not navigation (is_navigation_action), wherever it
// stands: a link, a bookmark or any other dictionary.
bool has_non_link_action(const Document& doc, const Object& obj, const IdSet& actions, const IdSet& names);

// is_navigation_action returns true when |action| resolves to a /GoTo or
// /URI action whose /Next chain, if any, holds only such actions: moving
// within the file or naming a web address runs nothing.
bool is_navigation_action(const Document& doc, const Object& action);

// is_navigation_open_action returns true when a catalog's /OpenAction
// |value| is a destination (an array) or a navigation action.
bool is_navigation_open_action(const Document& doc, const Object& value);

// contains_string returns true when |obj| by value holds a string.
bool contains_string(const Object& obj);

}  // namespace veskar
