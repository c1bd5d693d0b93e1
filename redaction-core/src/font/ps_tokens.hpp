// PostScript tokens of Type 1 programs, shared by the clear-text reader and
// the reader of the decrypted private part.
#pragma once

#include <cstddef>
#include <string_view>

namespace veskar::ps_tokens {

// PsToken: one token and the offset just past it (where the binary data of
// a charstring begins).
struct PsToken {
  std::string_view text;
  size_t end = 0;
};
enum class TokenStatus { Token, End, Unterminated };

// ps_next_token reads the token at |at| and moves |at| past it: white space
// (NUL, tab, line feed, form feed, carriage return, space) separates tokens,
// "%" comments run to the end of the line, a string in balanced parentheses
// (with backslash escapes) is one token with its own text, each of
// ( ) < > [ ] { } stands alone, and any other run up to white space or a
// delimiter is one token (a leading "/" belongs to it).
TokenStatus ps_next_token(std::string_view d, size_t& at, PsToken& out);

}  // namespace veskar::ps_tokens
