/*
 * Inflates a whole gzip vector file into memory, then parses it as JSON, and reads ids from such
 * values.
 */
#include "vector_file.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_paths.hpp"
#include "veskar/base/json.hpp"

namespace veskar::testing {

nlohmann::json read_vector_json(std::string_view relative) {
  std::string path = vectors_path(relative);
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    // ADD_FAILURE marks the test failed without stopping it, so the caller carries on with null.
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  std::string text;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  // gzread ends the loop with 0 at end of data or -1 on error.
  bool read_ok = n == 0;
  gzclose(file);
  if (!read_ok) {
    ADD_FAILURE() << "cannot decompress " << path;
    return nullptr;
  }
  // The project's own strict reader, as for every other JSON input.
  auto parsed = parse_json(text);
  if (!parsed) {
    ADD_FAILURE() << "cannot parse " << path << ": " << json_error_text(parsed.error());
    return nullptr;
  }
  return std::move(parsed).value();
}

int id_of(const nlohmann::json& value) {
  // Both "12" and 12 give 12; std::stoi throws on text without a leading number.
  return value.is_string() ? std::stoi(value.get<std::string>()) : value.get<int>();
}

}  // namespace veskar::testing
