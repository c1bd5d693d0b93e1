// The content reader over our own object model: the model's strict and
// lenient content decoders as the ContentDecoder of content_read.hpp, and a
// document's streams through the stream decoder as its ContentStreams.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/pdf/content_ops.hpp"
#include "veskar/content/read.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// ModelContentDecoder: decode_content and decode_content_lenient, their
// errors given as display text.
struct ModelContentDecoder {
  using Operation = ContentOp;
  Result<std::vector<ContentOp>> strict(std::string_view bytes) const;
  Result<std::vector<ContentOp>> lenient(std::string_view bytes) const;
  static std::string_view operator_text(const ContentOp& op) { return op.op; }
  static bool is_bound(std::string_view error) {
    return error == content_operations_error().text() || error == content_deadline_error().text();
  }
};

// MarkedContentDecoder: decode_marked_content and its lenient form, for
// readers that look only at BDC and DP operands; a content reads, or fails,
// exactly as through ModelContentDecoder.
struct MarkedContentDecoder {
  using Operation = ContentOp;
  Result<std::vector<ContentOp>> strict(std::string_view bytes) const;
  Result<std::vector<ContentOp>> lenient(std::string_view bytes) const;
  static std::string_view operator_text(const ContentOp& op) { return op.op; }
  static bool is_bound(std::string_view error) {
    return error == content_operations_error().text() || error == content_deadline_error().text();
  }
};

// parse_content returns the operations of |bytes| through the model's
// decoders (see the template for the repairs and the error).
Result<std::vector<ContentOp>> parse_content(std::string_view bytes);

// ModelContentStreams: the content streams of |document|, decoded by
// decode_stream, drawn from |budget| when one is given. The document (and
// the budget) must outlive it.
struct ModelContentStreams {
  using Id = ObjectId;
  const Document* document = nullptr;
  DecodeBudget* budget = nullptr;
  ContentEntry entry(ObjectId id) const;
  DecodedStream decode(ObjectId id, size_t cap) const;
};

// page_content_ops returns the operations of a page's content streams |ids|
// (in /Contents order), or why they could not be read in full.
ContentRead<ContentOp> page_content_ops(const Document& document, std::span<const ObjectId> ids,
                                        DecodeBudget* budget = nullptr);

// stream_content_ops returns the operations of the content-bearing stream
// |id|, or why they could not be read in full.
StreamContentRead<ContentOp> stream_content_ops(const Document& document, ObjectId id,
                                                DecodeBudget* budget = nullptr);

// page_marked_content_ops and stream_marked_content_ops are
// page_content_ops and stream_content_ops through MarkedContentDecoder.
ContentRead<ContentOp> page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                               DecodeBudget* budget = nullptr);
StreamContentRead<ContentOp> stream_marked_content_ops(const Document& document, ObjectId id,
                                                       DecodeBudget* budget = nullptr);

}  // namespace veskar
