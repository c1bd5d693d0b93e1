// The content reader over our own object model: the model's strict and
// lenient content decoders as the ContentDecoder of content_read.hpp.
#pragma once

#include <string_view>
#include <vector>

#include "veskar/content_ops.hpp"
#include "veskar/content_read.hpp"

namespace veskar {

// ModelContentDecoder: decode_content and decode_content_lenient, their
// errors given as display text.
struct ModelContentDecoder {
  using Operation = ContentOp;
  Result<std::vector<ContentOp>> strict(std::string_view bytes) const;
  Result<std::vector<ContentOp>> lenient(std::string_view bytes) const;
  static std::string_view operator_text(const ContentOp& op) { return op.op; }
};

// parse_content returns the operations of |bytes| through the model's
// decoders (see the template for the repairs and the error).
Result<std::vector<ContentOp>> parse_content(std::string_view bytes);

}  // namespace veskar
