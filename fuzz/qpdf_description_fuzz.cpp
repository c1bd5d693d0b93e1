// Fuzz target: the check of qpdf's JSON description against the file's own
// bytes. The input is the description, a line "%%FILE", and the file; both
// halves come from outside (the file from anyone, the description from a
// tool that read it). A refusal or filter finding always says why.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/qpdf/description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\n%%FILE\n";
  const size_t split = input.find(kSeparator);
  if (split == std::string_view::npos) return 0;
  auto description = parse_json(input.substr(0, split));
  if (!description.ok()) return 0;
  const std::span<const uint8_t> file(data + split + kSeparator.size(), size - split - kSeparator.size());
  const DescriptionCheck check = cross_check_description(*description, file);
  if (check.kind != DescriptionCheck::Kind::Passed && check.text.empty()) __builtin_trap();
  (void)check_qpdf_description(*description, file);
  return 0;
}
