#include "veskar/content_model.hpp"

#include "veskar/inflate.hpp"

namespace veskar {

Result<std::vector<ContentOp>> ModelContentDecoder::strict(std::string_view bytes) const {
  auto ops = decode_content(bytes);
  if (!ops.ok()) return fail(ops.error().text());
  return std::move(ops).value();
}

Result<std::vector<ContentOp>> ModelContentDecoder::lenient(std::string_view bytes) const {
  auto ops = decode_content_lenient(bytes);
  if (!ops.ok()) return fail(ops.error().text());
  return std::move(ops).value();
}

Result<std::vector<ContentOp>> parse_content(std::string_view bytes) {
  return parse_content(ModelContentDecoder{}, bytes);
}

ContentEntry DocumentContentStreams::entry(ObjectId id) const {
  const Object* raw = doc->find(id);
  if (raw != nullptr && raw->is_null()) return ContentEntry::NullObject;
  auto got = doc->get(id);
  return got.ok() && got.value()->as_stream() != nullptr ? ContentEntry::Stream : ContentEntry::NotStream;
}

DecodedStream DocumentContentStreams::decode(ObjectId id, size_t cap) const {
  auto got = doc->get(id);
  const Stream* stream = got.ok() ? got.value()->as_stream() : nullptr;
  if (stream == nullptr) return DecodedStream{std::string(), DecodeStatus::Encoded};
  return decode_stream(*doc, *stream, cap);
}

}  // namespace veskar
