// Small helpers of the seal tests: byte views of text and independent
// computations by a Python child process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::seal_testing {

std::span<const uint8_t> byte_span_of(std::string_view text);
std::string text_of(std::span<const uint8_t> bytes);

// run_python runs |script| with python3, feeding |input| on standard input,
// and returns what it printed (trailing whitespace removed). A non-zero exit
// fails the test.
std::string run_python(const std::string& script, const std::string& input = "");

}  // namespace veskar::seal_testing
