// PCRE2 in 8-bit mode with UTF and Unicode properties refused, so a pattern
// can never switch itself into Unicode matching. Every pattern is compiled
// to machine code: the interpreter is quadratic on long runs of letters for
// the e-mail pattern, where the compiled code stays linear.
#include "veskar/detect/byte_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <string>

namespace veskar {

namespace {

constexpr std::string_view kBytePrefix = "(?-u)";
constexpr std::string_view kCaselessBytePrefix = "(?i-u)";
constexpr size_t kJitStackStart = 32 * 1024;

std::string engine_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// MatchScratch: what one thread needs to run a compiled pattern: the
// result block (the whole match only), the limits and the machine-code
// stack. Shared by every pattern the thread runs.
class MatchScratch {
 public:
  MatchScratch() : data_(pcre2_match_data_create(1, nullptr)), context_(pcre2_match_context_create(nullptr)) {}
  ~MatchScratch() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  // prepare sets |limits| for the next call; false when memory for the
  // scratch could not be had.
  bool prepare(const RegexLimits& limits) {
    if (data_ == nullptr || context_ == nullptr) return false;
    if (stack_ == nullptr || stack_bytes_ != limits.jit_stack_bytes) {
      pcre2_jit_stack_free(stack_);
      stack_bytes_ = limits.jit_stack_bytes;
      stack_ = pcre2_jit_stack_create(std::min(kJitStackStart, stack_bytes_), stack_bytes_, nullptr);
      if (stack_ == nullptr) return false;
      pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    pcre2_set_match_limit(context_, limits.match);
    pcre2_set_depth_limit(context_, limits.depth);
    pcre2_set_heap_limit(context_, limits.heap_kib);
    return true;
  }

  pcre2_match_data* data() const { return data_; }
  pcre2_match_context* context() const { return context_; }

 private:
  pcre2_match_data* data_ = nullptr;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
  size_t stack_bytes_ = 0;
};

MatchScratch& thread_scratch() {
  thread_local MatchScratch scratch;
  return scratch;
}

}  // namespace

struct ByteRegex::Compiled {
  std::string source;
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

ByteRegex::ByteRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

Result<ByteRegex> ByteRegex::compile(std::string_view source) {
  uint32_t options = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
  size_t prefix = 0;
  if (source.starts_with(kCaselessBytePrefix)) {
    options |= PCRE2_CASELESS;
    prefix = kCaselessBytePrefix.size();
  } else if (source.starts_with(kBytePrefix)) {
    prefix = kBytePrefix.size();
  } else {
    return fail("the pattern does not begin with (?-u) or (?i-u)");
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::string(source);
  const std::string_view pattern = source.substr(prefix);
  int code = 0;
  PCRE2_SIZE offset = 0;
  compiled->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, nullptr);
  if (compiled->code == nullptr) {
    return fail(engine_message(code) + " at offset " + std::to_string(prefix + offset));
  }
  const int jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  if (jit != 0) return fail("machine-code compilation failed: " + engine_message(jit));
  return ByteRegex(std::move(compiled));
}

const std::string& ByteRegex::source() const { return compiled_->source; }

SearchEnd ByteRegex::for_each_match(std::string_view subject, const std::function<void(size_t, size_t)>& on_match,
                                    const RegexLimits& limits) const {
  MatchScratch& scratch = thread_scratch();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  size_t from = 0;
  while (from <= subject.size()) {
    // Set again before every call: a callback may have searched with
    // other limits on this thread.
    if (!scratch.prepare(limits)) return SearchEnd::Limited;
    const int rc = pcre2_jit_match(compiled_->code, bytes, subject.size(), from, 0, scratch.data(), scratch.context());
    if (rc == PCRE2_ERROR_NOMATCH) return SearchEnd::Complete;
    // Every other failure (a limit, the machine-code stack, memory) means
    // the rest of the text was not searched.
    if (rc < 0) return SearchEnd::Limited;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data());
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    // Only \K inside a look-around can end a match before its start; no
    // detector uses it, and such a result is not trusted as a search.
    if (end < start) return SearchEnd::Limited;
    on_match(start, end);
    from = end > start ? end : start + 1;
  }
  return SearchEnd::Complete;
}

}  // namespace veskar
