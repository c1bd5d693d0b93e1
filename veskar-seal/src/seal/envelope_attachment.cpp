/*
 * Tells whether the PDF's seal attachment holds exactly the bytes of the region that its version-2
 * tail points to, and answers false unless seal_is_valid accepts the seal first.
 */
#include "veskar/seal/envelope_attachment.hpp"

#include <string_view>
#include <variant>

#include "veskar/evidence/attach.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {

bool seal_envelope_attachment_intact(std::span<const uint8_t> pdf) {
  const DetectedSeal seal = detect_seal(pdf);
  if (!std::holds_alternative<V2Seal>(seal) || !seal_is_valid(seal)) return false;
  const std::optional<SealTail> tail = parse_seal_v2_tail(pdf);
  // The offset is tested before the length, so the subtraction cannot wrap below zero.
  if (!tail || tail->region_offset > pdf.size() || tail->region_length > pdf.size() - tail->region_offset) {
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const AttachmentRead read = read_attachment(bytes, kSealAttachmentName);
  const auto* data = std::get_if<AttachmentBytes>(&read);
  return data != nullptr && data->data == bytes.substr(tail->region_offset, tail->region_length);
}

}  // namespace veskar
