/*
 * Orders two version strings by semantic version precedence, giving -1, 0 or 1, or an error that
 * quotes the string that did not parse. Both texts are split into three numbers and a list of
 * pre-release identifiers before anything is compared. Build metadata after '+' must not be empty
 * but has no effect on the order.
 */
#include "veskar/base/semver.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace veskar {
namespace {

struct SemverParts {
  uint64_t core[3];
  // Views into the text given to parse_semver, which must outlive them.
  std::vector<std::string_view> pre;
};

bool semver_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<SemverParts> parse_semver(std::string_view text) {
  std::string_view v = text.substr(0, text.find('+'));
  if (v.size() != text.size()) {
    std::string_view build = text.substr(v.size() + 1);
    if (build.empty()) return std::nullopt;
  }
  std::string_view pre;
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemverParts out{};
  for (int i = 0; i < 3; ++i) {
    size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // Eighteen digits fit in 64 bits, so the conversion below cannot overflow. "0" passes but "01"
    // does not.
    if (!semver_numeric(part) || part.size() > 18 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    out.core[i] = std::strtoull(std::string(part).c_str(), nullptr, 10);
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                          std::string_view::npos)
      return std::nullopt;
    out.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return out;
}

int semver_compare_identifiers(std::string_view a, std::string_view b) {
  bool na = semver_numeric(a), nb = semver_numeric(b);
  if (na && nb) {
    // Digit runs rank by length first, so 9 sorts below 10 without a conversion that could
    // overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  std::optional<SemverParts> x = parse_semver(a), y = parse_semver(b);
  if (!x) return fail("invalid version: " + std::string(a));
  if (!y) return fail("invalid version: " + std::string(b));
  for (int i = 0; i < 3; ++i)
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  // With equal numbers, a version without a pre-release ranks higher: 1.0.0 is above 1.0.0-rc.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
    if (int c = semver_compare_identifiers(x->pre[i], y->pre[i])) return c;
  return x->pre.size() == y->pre.size() ? 0 : x->pre.size() < y->pre.size() ? -1 : 1;
}

}  // namespace veskar
