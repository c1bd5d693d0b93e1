/*
 * Adapts the strict and lenient content decoders to the interface parse_content takes, passing a
 * failure on as its text alone; the one-argument parse_content supplies this adapter to the
 * two-argument one.
 */
#include "veskar/content_model.hpp"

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

}  // namespace veskar
