// EngineWarning: one warning of the redaction engine, raised while it works
// and returned in order with its outcome. Any warning means the output was
// not proved clean everywhere; the caller decides what that means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veskar {

// EngineWarningKind: the engine's warning kinds. The numbers are part of the
// contract (reports record them by these code names).
enum class EngineWarningKind : uint8_t {
  engine_hidden_content_thumbnails = 0,
  engine_hidden_content_document_actions = 1,
  engine_hidden_content_embedded_files = 2,
  engine_hidden_content_incremental_revisions = 3,
  engine_hidden_content_hidden_layers = 4,
  engine_hidden_content_comment_annotations = 5,
  engine_hidden_content_signature_identity = 6,
  engine_hidden_content_semantic_text = 7,
  engine_hidden_content_labels = 8,
  engine_hidden_content_redacted_text_in_strings = 9,
  engine_embedded_files_uninspectable = 10,
  engine_full_page_media_box_unreadable = 11,
  engine_font_resources_unresolved = 12,
  engine_content_decode_incomplete = 13,
  engine_content_unparseable = 14,
  engine_inline_image_on_region_page = 15,
  engine_appearance_under_region = 16,
  engine_xobject_unresolvable = 17,
  engine_form_xobject_not_removed = 18,
  engine_glyph_position_estimated = 19,
  engine_page_resources_unresolved = 20,
  engine_orphanhood_unprovable = 21,
  engine_semantic_text_unremovable = 22,
  engine_page_tree_unreadable = 23,
};

// EngineWarning: |page| is the 0-based page the warning concerns, if any
// (the sentence itself prints it 1-based); |text| is the whole sentence.
struct EngineWarning {
  std::optional<uint32_t> page;
  std::string text;
  EngineWarningKind kind = EngineWarningKind::engine_hidden_content_thumbnails;
  bool operator==(const EngineWarning&) const = default;
};

}  // namespace veskar
