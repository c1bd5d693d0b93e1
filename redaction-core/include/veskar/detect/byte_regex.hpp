// Byte regular expressions for the personal-data detectors: compiled once to
// machine code, matched over bytes with Unicode off (ASCII \d, \w, \b and
// case folding; a class matches one byte), leftmost-first, non-overlapping.
// Every search runs under explicit limits, and a search a limit cut short
// says so: it is never reported as "no match".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// RegexLimits: the bounds of one match attempt (one engine call). |match|
// bounds the backtracking steps, |depth| the nesting of backtracking
// points, |heap_kib| the engine's heap for backtracking, |jit_stack_bytes|
// the machine-code stack of each thread. The defaults sit far above what
// the detectors need on linear work over tens of MiB; tests lower them.
struct RegexLimits {
  uint32_t match = 100'000'000;
  uint32_t depth = 10'000'000;
  uint32_t heap_kib = 256 * 1024;
  size_t jit_stack_bytes = 8 * 1024 * 1024;
};

// SearchEnd: how a search over a text ended. Limited: a limit (match,
// depth, heap, machine-code stack) or the engine's memory stopped it before
// the end of the text, so the text was not fully searched.
enum class SearchEnd { Complete, Limited };

class ByteRegex {
 public:
  // compile reads |source|, which must begin with "(?-u)" or "(?i-u)"
  // (the second adds ASCII case-insensitivity), and compiles the rest to
  // machine code. The error is the engine's message with its offset in the
  // source.
  static Result<ByteRegex> compile(std::string_view source);

  // source is the text compiled, prefix included, byte for byte.
  const std::string& source() const;

  // for_each_match calls |on_match|(start, end) for every leftmost,
  // non-overlapping match in |subject| in order of position (after an
  // empty match the search moves on by one byte). |subject| is the whole
  // text: anchors such as \b look at the bytes around each match.
  SearchEnd for_each_match(std::string_view subject, const std::function<void(size_t, size_t)>& on_match,
                           const RegexLimits& limits = {}) const;

 private:
  struct Compiled;
  explicit ByteRegex(std::shared_ptr<const Compiled> compiled);
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace veskar
