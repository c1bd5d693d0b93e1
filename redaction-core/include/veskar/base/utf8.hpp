// UTF-8 and UTF-16 as every module that reads or builds text needs them:
// encoding one scalar value, reading one sequence, the well-formedness test,
// and the lossy readings that put U+FFFD where the input is ill-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar {

// append_utf8 appends the UTF-8 form of |c| (a Unicode scalar value) to |out|,
// any container of char with push_back.
template <class Out>
void append_utf8(Out& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// decode_utf8_at reads one UTF-8 sequence at |s|[i] (i < s.size()). When it
// is well-formed it returns its length and sets |cp|; otherwise it returns 0
// and sets |bad| to the length of its maximal ill-formed subpart (at least 1),
// so that overlong forms, surrogates and values above U+10FFFF never pass.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& cp, size_t& bad);

// valid_utf8 returns true when |s| is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// utf8_lossy returns |s| as UTF-8 with each maximal ill-formed subpart
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// append_utf16 appends UTF-16 |bytes| of the given byte order to |out| as
// UTF-8. Strict: an odd length or an unpaired surrogate fails (|out| then
// holds what came before it). Lossy: each unpaired surrogate and an odd last
// byte become U+FFFD, and the call always succeeds.
bool append_utf16(std::string& out, std::string_view bytes, bool big_endian, bool strict);

}  // namespace veskar
