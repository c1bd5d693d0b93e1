#include "veskar/content/model.hpp"

#include "veskar/pdf/inflate.hpp"

namespace veskar {

namespace {

// model_decoder_result gives a decoder's failure as display text.
Result<std::vector<ContentOp>> model_decoder_result(Result<std::vector<ContentOp>, PdfError> ops) {
  if (!ops.ok()) return fail(ops.error().text());
  return std::move(ops).value();
}

}  // namespace

Result<std::vector<ContentOp>> ModelContentDecoder::strict(std::string_view bytes) const {
  return model_decoder_result(decode_content(bytes));
}

Result<std::vector<ContentOp>> ModelContentDecoder::lenient(std::string_view bytes) const {
  return model_decoder_result(decode_content_lenient(bytes));
}

Result<std::vector<ContentOp>> MarkedContentDecoder::strict(std::string_view bytes) const {
  return model_decoder_result(decode_marked_content(bytes));
}

Result<std::vector<ContentOp>> MarkedContentDecoder::lenient(std::string_view bytes) const {
  return model_decoder_result(decode_marked_content_lenient(bytes));
}

Result<std::vector<ContentOp>> parse_content(std::string_view bytes) {
  return parse_content(ModelContentDecoder{}, bytes);
}

ContentEntry ModelContentStreams::entry(ObjectId id) const {
  const Object* raw = document->find(id);
  if (raw != nullptr && raw->is_null()) return ContentEntry::NullObject;
  auto got = document->get(id);
  return got.ok() && (*got)->as_stream() != nullptr ? ContentEntry::Stream : ContentEntry::NotStream;
}

DecodedStream ModelContentStreams::decode(ObjectId id, size_t cap) const {
  auto got = document->get(id);
  const Stream* stream = got.ok() ? (*got)->as_stream() : nullptr;
  if (stream == nullptr) return DecodedStream{std::string(), DecodeStatus::Encoded};
  return budget != nullptr ? budget->decode(*document, *stream, cap) : decode_stream(*document, *stream, cap);
}

ContentRead<ContentOp> page_content_ops(const Document& document, std::span<const ObjectId> ids,
                                        DecodeBudget* budget) {
  return page_content_ops(ModelContentDecoder{}, ModelContentStreams{&document, budget}, ids);
}

StreamContentRead<ContentOp> stream_content_ops(const Document& document, ObjectId id, DecodeBudget* budget) {
  return stream_content_ops(ModelContentDecoder{}, ModelContentStreams{&document, budget}, id);
}

ContentRead<ContentOp> page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                               DecodeBudget* budget) {
  return page_content_ops(MarkedContentDecoder{}, ModelContentStreams{&document, budget}, ids);
}

StreamContentRead<ContentOp> stream_marked_content_ops(const Document& document, ObjectId id,
                                                       DecodeBudget* budget) {
  return stream_content_ops(MarkedContentDecoder{}, ModelContentStreams{&document, budget}, id);
}

}  // namespace veskar
