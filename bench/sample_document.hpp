// The engine's benchmark document (bench/redact/make-sample), made once per
// page count for the benchmarks that run on it. VESKAR_SOURCE_DIR names the
// checkout.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "veskar/content/redaction_inputs.hpp"

namespace veskar_bench {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// sample returns the make-sample document of |pages| pages (empty when the
// script fails).
inline std::string sample(int pages) {
  char dir[] = "/tmp/veskar-sample-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string command =
      std::string(VESKAR_SOURCE_DIR) + "/bench/redact/make-sample " + std::to_string(pages) + " " + dir + " >/dev/null";
  std::string bytes = std::system(command.c_str()) == 0 ? read_file(std::string(dir) + "/sample.pdf") : "";
  std::remove((std::string(dir) + "/sample.pdf").c_str());
  std::remove((std::string(dir) + "/regions.json").c_str());
  rmdir(dir);
  return bytes;
}

// sample_regions returns the regions make-sample writes beside the document:
// the account number at the foot of every page.
inline std::vector<veskar::RegionSpec> sample_regions(int pages) {
  std::vector<veskar::RegionSpec> regions;
  for (int p = 0; p < pages; ++p) {
    veskar::RegionSpec r;
    r.page = static_cast<size_t>(p);
    r.x = 398;
    r.y = 55;
    r.width = 90;
    r.height = 16;
    r.reason_code = "PII";
    regions.push_back(r);
  }
  return regions;
}

}  // namespace veskar_bench
