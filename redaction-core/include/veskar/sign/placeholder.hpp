// Signature placeholders: an invisible signature field whose signature
// dictionary holds a dummy /ByteRange of four ten-digit numbers and a
// /Contents hexadecimal string of zeros, found again in the serialised bytes
// and patched in place. Every patch keeps its width, so no offset moves after
// the document was serialised once. The gap the byte range leaves out is the
// hexadecimal digits alone; "<" and ">" are covered by the signature, which is
// the layout the signature verifier insists on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// PlaceholderLocation: where the placeholder lies in the serialised bytes:
// the first digit of each /ByteRange number, the first hexadecimal digit of
// /Contents and the number of its digits (twice the reserved byte count).
struct PlaceholderLocation {
  size_t byte_range_fields[4] = {0, 0, 0, 0};
  size_t contents_start = 0;
  size_t contents_len = 0;
};

// add_signature_placeholder adds the signature dictionary (/M |signing_time|,
// |reserved_bytes| zero bytes in /Contents), its field and widget on page
// |page_index| and a new /AcroForm to |doc|, and returns the dictionary's
// object number (generation 0). Fails (kind Pdf) with "page N out of range",
// "no /Root in trailer" or the object model's own text.
Result<uint32_t, EngineError> add_signature_placeholder(Document& doc, size_t page_index, std::string_view signing_time,
                                                        size_t reserved_bytes);

// locate_signature_placeholder finds the placeholder of object |object_number|
// in |bytes| and checks its fixed-width layout. Fails (kind Pdf) with the
// locator's sentences, /Contents checked before /ByteRange.
Result<PlaceholderLocation, EngineError> locate_signature_placeholder(std::string_view bytes, uint32_t object_number,
                                                                      size_t reserved_bytes);

// write_byte_range writes [0, start, start + len, size - start - len] over the
// dummy digits, each as ten zero-padded digits. Fails (kind Pdf) when a value
// needs an eleventh digit; |bytes| are then unchanged.
Result<void, EngineError> write_byte_range(std::string& bytes, const PlaceholderLocation& location);

// signed_byte_slices returns the bytes before |contents_start| and those from
// |contents_start| + |contents_len| to the end: what the signature covers,
// in this order. Both borrow from |bytes|.
std::pair<std::string_view, std::string_view> signed_byte_slices(std::string_view bytes, size_t contents_start,
                                                                 size_t contents_len);

// write_signature_contents writes |der| as lowercase hexadecimal, padded with
// "0" to |contents_len| digits, from |contents_start|. Fails (kind Pdf) when
// it does not fit; |bytes| are then unchanged.
Result<void, EngineError> write_signature_contents(std::string& bytes, size_t contents_start, size_t contents_len,
                                                   std::span<const uint8_t> der);

}  // namespace veskar
