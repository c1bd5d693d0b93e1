// Fuzz target: the recent-files list as any process of the user can leave it
// on disk. Whatever the file holds, the list read has at most ten entries,
// and what the program writes of it reads back as the same list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "veskar/shell/open_requests.hpp"

namespace {

// recent_fuzz_path: one file of this process in the temporary folder.
const std::string& recent_fuzz_path() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veskar-recent-fuzz-" +
           std::to_string(getpid()) + ".json";
  }();
  return path;
}

std::vector<std::string> recent_fuzz_read(const void* data, size_t size) {
  const std::string& path = recent_fuzz_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  std::vector<std::string> list = veskar::read_recent_list(path);
  std::remove(path.c_str());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> list = recent_fuzz_read(data, size);
  if (list.size() > veskar::kMaxRecentFiles) __builtin_trap();
  const std::string written = veskar::recent_list_json(list);
  if (recent_fuzz_read(written.data(), written.size()) != list) __builtin_trap();
  return 0;
}
