#include "vector_file.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_paths.hpp"

namespace veskar::testing {

nlohmann::json read_vector_json(std::string_view relative) {
  std::string path = vectors_path(relative);
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  std::string text;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  bool read_ok = n == 0;
  gzclose(file);
  if (!read_ok) {
    ADD_FAILURE() << "cannot decompress " << path;
    return nullptr;
  }
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "cannot parse " << path;
    return nullptr;
  }
  return parsed;
}

std::vector<uint8_t> unhex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd-length hex";
    return out;
  }
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "bad hex digit";
      return {};
    }
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

int id_of(const nlohmann::json& value) {
  return value.is_string() ? std::stoi(value.get<std::string>()) : value.get<int>();
}

}  // namespace veskar::testing
