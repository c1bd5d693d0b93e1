// The names of the attachments the program adds to a delivered output
// itself: the embedded audit report and the seal's envelope. They live here,
// below both the output checks that must recognise them and the seal library
// that writes and reads them, so that every reader and writer shares one
// spelling. Sealed files carry these names for years; they never change.
#pragma once

#include <string_view>

namespace veskar {

inline constexpr std::string_view kAuditAttachmentName = "veskar-audit.json";
inline constexpr std::string_view kSealAttachmentName = "veskar-seal.env";

}  // namespace veskar
