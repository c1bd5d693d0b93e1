// Small helpers of the seal tests: gzip vector files, byte views of text,
// and independent computations by a Python child process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/json.hpp"

namespace veskar::seal_testing {

// read_gzip_json reads and parses a gzip-compressed JSON vector file; a
// failure is a test failure and yields null.
Json read_gzip_json(const std::string& path);

std::span<const uint8_t> bytes_of(std::string_view text);
std::string text_of(std::span<const uint8_t> bytes);

// run_python runs |script| with python3, feeding |input| on standard input,
// and returns what it printed (trailing whitespace removed). A non-zero exit
// fails the test.
std::string run_python(const std::string& script, const std::string& input = "");

}  // namespace veskar::seal_testing
