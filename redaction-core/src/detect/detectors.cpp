// The detector list is read from the compiled-in pattern file in two steps:
// the whole file is read and checked first (so a fault anywhere in it is
// caught, not only in the kinds the core keeps), then the kept patterns are
// compiled in order.
#include "veskar/detect/detectors.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "veskar/base/json.hpp"

namespace veskar {

namespace embedded {
extern const unsigned char kPiiPatternsJson[];
extern const size_t kPiiPatternsJsonSize;
}  // namespace embedded

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

constexpr std::string_view kEngineSurface = "engine";
constexpr std::string_view kBoundary = "\\b";

struct PatternEntry {
  std::string re;
  std::optional<std::string> flags;
  std::optional<std::string> region;
  std::optional<std::vector<std::string>> surfaces;
};

struct KindEntry {
  std::string kind;
  std::optional<std::string> region;
  std::optional<std::string> checksum;
  std::optional<std::vector<std::string>> surfaces;
  std::vector<PatternEntry> patterns;
};

// The readers below answer false for anything the file's rules refuse; the
// keys they do not name are the interface's and are ignored.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_required_text(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_surfaces(const Json& object, std::optional<std::vector<std::string>>& out) {
  const auto it = object.find("surfaces");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  std::vector<std::string> surfaces;
  for (const Json& s : *it) {
    if (!s.is_string()) return false;
    surfaces.push_back(s.get<std::string>());
  }
  out = std::move(surfaces);
  return true;
}

std::optional<std::vector<KindEntry>> read_pattern_file(std::string_view text) {
  auto parsed = parse_json(text, JsonReadOptions{.duplicate_keys = DuplicateKeys::Refuse});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  const auto kinds = root.find("kinds");
  if (kinds == root.end() || !kinds->is_array()) return std::nullopt;
  std::vector<KindEntry> out;
  for (const Json& k : *kinds) {
    if (!k.is_object()) return std::nullopt;
    KindEntry entry;
    if (!read_required_text(k, "kind", entry.kind) || !read_optional_text(k, "region", entry.region) ||
        !read_optional_text(k, "checksum", entry.checksum) || !read_surfaces(k, entry.surfaces)) {
      return std::nullopt;
    }
    const auto patterns = k.find("patterns");
    if (patterns == k.end() || !patterns->is_array()) return std::nullopt;
    for (const Json& p : *patterns) {
      if (!p.is_object()) return std::nullopt;
      PatternEntry pattern;
      if (!read_required_text(p, "re", pattern.re) || !read_optional_text(p, "flags", pattern.flags) ||
          !read_optional_text(p, "region", pattern.region) || !read_surfaces(p, pattern.surfaces)) {
        return std::nullopt;
      }
      entry.patterns.push_back(std::move(pattern));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool for_engine(const std::optional<std::vector<std::string>>& surfaces) {
  if (!surfaces) return true;
  for (const std::string& s : *surfaces) {
    if (s == kEngineSurface) return true;
  }
  return false;
}

std::optional<Region> region_named(std::string_view name) {
  if (name == "generic") return Region::Generic;
  if (name == "us") return Region::Us;
  if (name == "au") return Region::Au;
  return std::nullopt;
}

bool luhn(std::span<const uint8_t> d) {
  if (d.empty()) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    unsigned v = d[d.size() - 1 - i];
    if (i % 2 == 1) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
  }
  return sum % 10 == 0;
}

bool ihi(std::span<const uint8_t> d) {
  static constexpr std::array<uint8_t, 6> kPrefix = {8, 0, 0, 3, 6, 0};
  return d.size() == 16 && std::equal(kPrefix.begin(), kPrefix.end(), d.begin()) && luhn(d);
}

bool tfn(std::span<const uint8_t> d) {
  static constexpr std::array<unsigned, 9> kWeights = {1, 4, 3, 7, 5, 8, 6, 9, 10};
  if (d.size() != 9) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < 9; ++i) sum += kWeights[i] * d[i];
  return sum % 11 == 0;
}

bool abn(std::span<const uint8_t> d) {
  static constexpr std::array<int, 11> kWeights = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  if (d.size() != 11) return false;
  int sum = 0;
  for (size_t i = 0; i < 11; ++i) sum += kWeights[i] * (static_cast<int>(d[i]) - (i == 0 ? 1 : 0));
  return sum % 89 == 0;
}

bool acn(std::span<const uint8_t> d) {
  if (d.size() != 9) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < 8; ++i) sum += static_cast<unsigned>(8 - i) * d[i];
  return (10 - sum % 10) % 10 == d[8];
}

bool medicare(std::span<const uint8_t> d) {
  static constexpr std::array<unsigned, 8> kWeights = {1, 3, 7, 9, 1, 3, 7, 9};
  if (d.size() != 10 && d.size() != 11) return false;
  if (d[0] < 2 || d[0] > 6) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < 8; ++i) sum += kWeights[i] * d[i];
  return sum % 10 == d[8];
}

ByteRegex compile_or_die(const std::string& source, const char* what, const std::string& kind) {
  auto regex = ByteRegex::compile(source);
  if (!regex.ok()) die(std::string(what) + " for kind '" + kind + "': " + regex.error());
  return std::move(regex).value();
}

void put_u32(std::vector<uint8_t>& buffer, uint32_t n) {
  buffer.push_back(static_cast<uint8_t>(n >> 24));
  buffer.push_back(static_cast<uint8_t>(n >> 16));
  buffer.push_back(static_cast<uint8_t>(n >> 8));
  buffer.push_back(static_cast<uint8_t>(n));
}

}  // namespace

std::optional<Validator> validator_named(std::string_view name) {
  if (name == "luhn") return Validator::Luhn;
  if (name == "ihi") return Validator::Ihi;
  if (name == "tfn") return Validator::Tfn;
  if (name == "abn") return Validator::Abn;
  if (name == "acn") return Validator::Acn;
  if (name == "medicare") return Validator::Medicare;
  return std::nullopt;
}

bool validate(Validator validator, std::span<const uint8_t> digits) {
  switch (validator) {
    case Validator::Luhn:
      return luhn(digits);
    case Validator::Ihi:
      return ihi(digits);
    case Validator::Tfn:
      return tfn(digits);
    case Validator::Abn:
      return abn(digits);
    case Validator::Acn:
      return acn(digits);
    case Validator::Medicare:
      return medicare(digits);
  }
  return false;
}

bool checksum_passes(std::optional<Validator> validator, std::string_view match) {
  if (!validator) return true;
  std::vector<uint8_t> digits;
  for (char c : match) {
    if (c >= '0' && c <= '9') digits.push_back(static_cast<uint8_t>(c - '0'));
  }
  return validate(*validator, digits);
}

std::string_view region_name(Region region) {
  switch (region) {
    case Region::Generic:
      return "generic";
    case Region::Us:
      return "us";
    case Region::Au:
      return "au";
  }
  return "generic";
}

std::vector<Detector> build_detectors(std::string_view pattern_file) {
  const auto kinds = read_pattern_file(pattern_file);
  if (!kinds) die("pii-patterns.json must parse");
  std::vector<Detector> out;
  for (const KindEntry& kind : *kinds) {
    if (!for_engine(kind.surfaces)) continue;
    const std::string kind_region = kind.region.value_or("generic");
    std::optional<Validator> validator;
    if (kind.checksum) {
      validator = validator_named(*kind.checksum);
      if (!validator) die("unknown checksum '" + *kind.checksum + "' for kind '" + kind.kind + "'");
    }
    for (const PatternEntry& pattern : kind.patterns) {
      if (!for_engine(pattern.surfaces)) continue;
      const std::string& region_text = pattern.region ? *pattern.region : kind_region;
      const auto region = region_named(region_text);
      if (!region) die("unknown region '" + region_text + "' for kind '" + kind.kind + "'");
      const std::string prefix = pattern.flags && pattern.flags->find('i') != std::string::npos ? "(?i-u)" : "(?-u)";
      // The second detection pass relaxes the edge anchors alone; an anchor
      // inside a pattern would stay strict across removed characters, which
      // that pass was not designed for.
      std::string_view left = pattern.re;
      bool starts = false;
      bool ends = false;
      if (left.size() >= 2 && left.starts_with(kBoundary)) {
        left.remove_prefix(2);
        starts = true;
      }
      if (left.size() >= 2 && left.ends_with(kBoundary)) {
        left.remove_suffix(2);
        ends = true;
      }
      if (left.find(kBoundary) != std::string_view::npos) {
        die("pattern for kind '" + kind.kind + "' ('" + pattern.re +
            "') has a \\b anchor that is not at the very start/end \xE2\x80\x94 detect_dual_pass's pass-2 boundary "
            "relaxation only strips/relaxes EDGE anchors; a mid-pattern \\b needs its own review before this "
            "assumption can be extended to it");
      }
      Detector detector{
          .kind = kind.kind,
          .checksum = kind.checksum,
          .full = compile_or_die(prefix + pattern.re, "bad regex", kind.kind),
          .relaxed = compile_or_die(prefix + std::string(left), "bad relaxed regex", kind.kind),
          .validator = validator,
          .starts_with_boundary = starts,
          .ends_with_boundary = ends,
          .region = *region,
      };
      out.push_back(std::move(detector));
    }
  }
  return out;
}

std::string_view pii_patterns_json() {
  return std::string_view(reinterpret_cast<const char*>(embedded::kPiiPatternsJson), embedded::kPiiPatternsJsonSize);
}

const std::vector<Detector>& compile_detectors() {
  static const std::vector<Detector> detectors = build_detectors(pii_patterns_json());
  return detectors;
}

const std::set<std::string, std::less<>>& pii_label_set() {
  static const std::set<std::string, std::less<>> labels = [] {
    auto parsed = parse_json(pii_patterns_json(), JsonReadOptions{.duplicate_keys = DuplicateKeys::Refuse});
    if (!parsed.ok()) die("pii-patterns.json is compiled in and parsed by redaction-core's own tests");
    std::set<std::string, std::less<>> out;
    const auto kinds = parsed->is_object() ? parsed->find("kinds") : parsed->end();
    if (kinds == parsed->end() || !kinds->is_array()) return out;
    for (const Json& k : *kinds) {
      if (!k.is_object()) continue;
      const auto label = k.find("label");
      if (label != k.end() && label->is_string()) out.insert(label->get<std::string>());
    }
    return out;
  }();
  return labels;
}

void profile_put_field(std::vector<uint8_t>& buffer, std::string_view field) {
  if (field.size() > std::numeric_limits<uint32_t>::max()) die("a profile field is far below 4 GiB");
  put_u32(buffer, static_cast<uint32_t>(field.size()));
  buffer.insert(buffer.end(), field.begin(), field.end());
}

void profile_put_count(std::vector<uint8_t>& buffer, uint64_t count) {
  if (count > std::numeric_limits<uint32_t>::max()) die("a profile holds far fewer than 2^32 items");
  put_u32(buffer, static_cast<uint32_t>(count));
}

}  // namespace veskar
