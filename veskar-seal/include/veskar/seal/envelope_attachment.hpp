// Whether a sealed PDF's "veskar-seal.env" attachment is what the seal says
// it is: the attachment that carries the envelope may only be allowed in an
// output when it is exactly the region of a seal that verifies.
#pragma once

#include <cstdint>
#include <span>

namespace veskar {

// seal_envelope_attachment_intact returns true when |pdf| carries a valid
// version-2 seal (the strict test used before publishing) and its
// "veskar-seal.env" attachment decodes to exactly the bytes of the seal
// region the tail names. Never fails: anything else is false.
bool seal_envelope_attachment_intact(std::span<const uint8_t> pdf);

}  // namespace veskar
