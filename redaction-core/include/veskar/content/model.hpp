// The content reader over our own object model: the model's strict and
// lenient content decoders as the ContentDecoder of content_read.hpp, and a
// document's streams through the stream decoder as its ContentStreams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/content/read.hpp"
#include "veskar/pdf/content_ops.hpp"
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
    return error == content_operations_error().text() || error == content_deadline_error().text() ||
           error == content_work_error().text();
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
    return error == content_operations_error().text() || error == content_deadline_error().text() ||
           error == content_work_error().text();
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

// Shared readings. The document keeps what its content readers read of
// content drawn by more than one page (Document::content_readings, once
// measure_shared_content has marked it), so that such content is decoded
// and parsed once for all its pages and readers; a reader gets the one
// reading, never its own copy.
using SharedContentRead = std::shared_ptr<const ContentRead<ContentOp>>;
using SharedStreamContentRead = std::shared_ptr<const StreamContentRead<ContentOp>>;

// HeldOperations: the operations a reader holds: those of a shared reading
// that parsed, or a list of its own (such as what could be read of content
// that could not be read in full).
class HeldOperations {
 public:
  explicit HeldOperations(SharedContentRead parsed) : shared_(std::move(parsed)) {
    ops_ = &std::get<ContentParsed<ContentOp>>(*shared_).operations;
  }
  explicit HeldOperations(std::vector<ContentOp> own)
      : own_(std::make_shared<const std::vector<ContentOp>>(std::move(own))), ops_(own_.get()) {}
  // It reads as the list itself.
  operator const std::vector<ContentOp>&() const { return *ops_; }
  operator std::span<const ContentOp>() const { return *ops_; }
  auto begin() const { return ops_->begin(); }
  auto end() const { return ops_->end(); }
  size_t size() const { return ops_->size(); }

 private:
  SharedContentRead shared_;
  std::shared_ptr<const std::vector<ContentOp>> own_;
  const std::vector<ContentOp>* ops_ = nullptr;
};

// kSharedContentDrawBound: the content operations that content drawn by
// more than one page may add up to in one document, counted each time a
// page draws it. Content drawn once costs the file its own bytes, and the
// decoding and operation bounds hold it; content drawn again costs the
// file nothing, yet every reader reads it again for each page: 640 pages
// drawing one stream of a million operations held the readers for hours.
inline constexpr uint64_t kSharedContentDrawBound = 16'777'216;

// SharedContentDraws: what measure_shared_content found: the operations
// the drawings of shared content add up to (counted up to just past the
// bound), and whether they pass the bound.
struct SharedContentDraws {
  uint64_t operations = 0;
  bool over = false;
};

// measure_shared_content finds the content lists that more than one page
// draws and the Form XObjects that more than one page reaches through its
// resources (however deep), marks them shared, reads each once (the marked
// reading, the cheapest there is) and counts its operations once for each
// page that draws it, stopping once past kSharedContentDrawBound. Content
// that cannot be read counts nothing here: its readers say so themselves.
SharedContentDraws measure_shared_content(const Document& doc);

// shared_content_refusal returns the sentence (a clause, lower case) that
// says why a document whose shared content passes the bound is not read.
std::string shared_content_refusal();

SharedContentRead shared_page_content_ops(const Document& document, std::span<const ObjectId> ids,
                                          DecodeBudget* budget = nullptr);
SharedContentRead shared_page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                                 DecodeBudget* budget = nullptr);
SharedStreamContentRead shared_stream_content_ops(const Document& document, ObjectId id,
                                                  DecodeBudget* budget = nullptr);
SharedStreamContentRead shared_stream_marked_content_ops(const Document& document, ObjectId id,
                                                         DecodeBudget* budget = nullptr);

// page_content_ops returns the operations of a page's content streams |ids|
// (in /Contents order), or why they could not be read in full: a copy of
// the shared reading, for a reader that changes what it reads.
ContentRead<ContentOp> page_content_ops(const Document& document, std::span<const ObjectId> ids,
                                        DecodeBudget* budget = nullptr);

// stream_content_ops returns the operations of the content-bearing stream
// |id|, or why they could not be read in full.
StreamContentRead<ContentOp> stream_content_ops(const Document& document, ObjectId id, DecodeBudget* budget = nullptr);

// page_marked_content_ops and stream_marked_content_ops are
// page_content_ops and stream_content_ops through MarkedContentDecoder.
ContentRead<ContentOp> page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                               DecodeBudget* budget = nullptr);
StreamContentRead<ContentOp> stream_marked_content_ops(const Document& document, ObjectId id,
                                                       DecodeBudget* budget = nullptr);

}  // namespace veskar
