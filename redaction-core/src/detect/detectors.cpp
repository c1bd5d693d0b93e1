// The detector list is read from the compiled-in pattern file in two steps:
// the whole file is read and checked first (so a fault anywhere in it is
// caught, not only in the kinds the core keeps), then the kept patterns are
// compiled in order.
#include "veskar/detect/detectors.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "veskar/base/json.hpp"
#include "veskar/base/json_record.hpp"

namespace veskar {

namespace embedded {
extern const unsigned char kPiiPatternsJson[];
extern const size_t kPiiPatternsJsonSize;
}  // namespace embedded

namespace {

// Flushes by hand because abort is not required to flush open streams. Being noreturn, it lets
// callers dereference an optional right after the check that calls it.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

constexpr std::string_view kEngineSurface = "engine";
// The two characters backslash and b as they stand in pattern source. build_detectors cuts exactly
// two characters from an edge where this is found, so the lengths must agree.
constexpr std::string_view kBoundary = "\\b";

// One regex of a kind. An absent region falls back to the kind's region, and absent surfaces mean
// the pattern is for every surface.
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
  std::optional<std::string> label;
};

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::take;

// Keys a record here does not name are the interface's: they are skipped,
// but read whole, so that a key repeated anywhere in the file is refused as
// it is in the members read. |seen| holds one record's other keys.
json_record::OtherKey interface_keys(Reader& rd, std::set<std::string, std::less<>>& seen) {
  // The returned callback holds references to the reader and the set, so it may only run while
  // both are alive; read_pattern_record keeps the set on its stack for the length of the call.
  return [&rd, &seen](std::string key) -> Read<void> {
    // The set takes a copy of the key, so the original can still be moved into the error below.
    if (!seen.insert(key).second) {
      JsonError e = rd.cursor().error_at(JsonErrorKind::DuplicateKey, rd.cursor().key_last());
      e.key = std::move(key);
      return fail(std::move(e));
    }
    auto value = rd.cursor().value();
    if (!value) return fail(value.take_error());
    return {};
  };
}

// read_pattern_record reads one object of the file, objects only and lenient.
Read<void> read_pattern_record(Reader& rd, std::string_view name, std::span<const Field> fields,
                               const std::function<Read<void>(size_t)>& member) {
  // A fresh set for each record: the same unnamed key may stand in two records, but not twice in
  // one.
  std::set<std::string, std::less<>> seen;
  auto given = rd.record({name, fields, false, true}, member, interface_keys(rd, seen));
  if (!given) return fail(given.take_error());
  return {};
}

// read_surfaces reads a list of surface names, or null for none given.
Read<std::optional<std::vector<std::string>>> read_surfaces(Reader& rd) {
  // An explicit null gives the same result as a missing key, while an empty list stays a list.
  // for_engine treats the two differently.
  auto null = rd.null();
  if (!null) return fail(null.take_error());
  if (*null) return std::optional<std::vector<std::string>>();
  auto names = rd.texts();
  if (!names) return fail(names.take_error());
  return std::optional<std::vector<std::string>>(std::move(*names));
}

Read<PatternEntry> read_pattern_entry(Reader& rd) {
  // The callback below gets a position in this table, so the case numbers must follow its order: 0
  // is re, 3 is surfaces. Reordering the table without the switch would put values in the wrong
  // members.
  static constexpr Field kFields[] = {{"re", true}, {"flags", false}, {"region", false}, {"surfaces", false}};
  PatternEntry pattern;
  auto r = read_pattern_record(rd, "pattern", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), pattern.re);
      case 1:
        return take(rd.optional_text(), pattern.flags);
      case 2:
        return take(rd.optional_text(), pattern.region);
      default:
        return take(read_surfaces(rd), pattern.surfaces);
    }
  });
  if (!r) return fail(r.take_error());
  return pattern;
}

Read<KindEntry> read_pattern_kind(Reader& rd) {
  // As for patterns, the switch relies on this order; label, at position 5, is handled by the
  // default case.
  static constexpr Field kFields[] = {{"kind", true},      {"region", false},  {"checksum", false},
                                      {"surfaces", false}, {"patterns", true}, {"label", false}};
  KindEntry entry;
  auto r = read_pattern_record(rd, "kind", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), entry.kind);
      case 1:
        return take(rd.optional_text(), entry.region);
      case 2:
        return take(rd.optional_text(), entry.checksum);
      case 3:
        return take(read_surfaces(rd), entry.surfaces);
      case 4:
        return json_record::take_list(rd, entry.patterns, read_pattern_entry);
      default: {
        // Only the label set reads a label, and only a text one.
        auto token = rd.cursor().peek();
        if (!token) return fail(token.take_error());
        if (*token == JsonToken::String) return take(rd.text(), entry.label.emplace());
        // A label of another type is still read whole, which moves the cursor past it and reports
        // faults inside it, but the entry keeps no label.
        auto value = rd.cursor().value();
        if (!value) return fail(value.take_error());
        return {};
      }
    }
  });
  if (!r) return fail(r.take_error());
  return entry;
}

// read_pattern_file reads the whole file: an object whose "kinds" lists every
// kind; any fault, in any kind, refuses the file.
std::optional<std::vector<KindEntry>> read_pattern_file(std::string_view text) {
  static constexpr Field kFields[] = {{"kinds", true}};
  Reader rd(text);
  std::vector<KindEntry> kinds;
  auto r = read_pattern_record(rd, "pattern file", kFields,
                               [&](size_t) { return json_record::take_list(rd, kinds, read_pattern_kind); });
  if (!r || !rd.finish()) return std::nullopt;
  return kinds;
}

// No list means every surface, so the answer is true. An empty list names no surface and gives
// false, which drops the kind or pattern.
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

// Works from the rightmost digit, doubling every second one and taking 9 off a result above 9,
// which equals adding its two digits. For 18 the sum is 8 + 2 = 10, so it passes. Empty input is
// refused first because its sum of 0 would pass.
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

// The length test comes first, so the prefix comparison cannot read past the end of a shorter
// span.
bool ihi(std::span<const uint8_t> d) {
  static constexpr std::array<uint8_t, 6> kPrefix = {8, 0, 0, 3, 6, 0};
  return d.size() == 16 && std::equal(kPrefix.begin(), kPrefix.end(), d.begin()) && luhn(d);
}

// Each digit is multiplied by its weight and the sum must divide by 11. For 123456782 the sum is
// 1+8+9+28+25+48+42+72+20 = 253, which is 23 times 11, so it passes.
bool tfn(std::span<const uint8_t> d) {
  static constexpr std::array<unsigned, 9> kWeights = {1, 4, 3, 7, 5, 8, 6, 9, 10};
  if (d.size() != 9) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < 9; ++i) sum += kWeights[i] * d[i];
  return sum % 11 == 0;
}

// One is taken off the first digit before weighting. The arithmetic is signed because a leading 0
// contributes -10, which would wrap in unsigned. For 10000001004 the first digit adds 0, the
// second 1 adds 13 and the 4 adds 76; the sum 89 passes.
bool abn(std::span<const uint8_t> d) {
  static constexpr std::array<int, 11> kWeights = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  if (d.size() != 11) return false;
  int sum = 0;
  for (size_t i = 0; i < 11; ++i) sum += kWeights[i] * (static_cast<int>(d[i]) - (i == 0 ? 1 : 0));
  return sum % 89 == 0;
}

// The first eight digits are weighted 8 down to 1 and the ninth is the check digit. For 000000019
// the sum is 1, so the check digit must be 9. The outer remainder turns 10 into 0 when the sum is
// a multiple of 10.
bool acn(std::span<const uint8_t> d) {
  if (d.size() != 9) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < 8; ++i) sum += static_cast<unsigned>(8 - i) * d[i];
  return (10 - sum % 10) % 10 == d[8];
}

// Only the first nine digits are checked: the first must be 2 to 6, and the ninth must equal the
// weighted sum of the first eight modulo 10. For 2000000021 the sum is 2, matching the ninth
// digit. The tenth and eleventh digits may have any value.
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

// Most significant byte first, whatever the machine's byte order: 258 is stored as 0, 0, 1, 2.
void put_u32(std::vector<uint8_t>& buffer, uint32_t n) {
  buffer.push_back(static_cast<uint8_t>(n >> 24));
  buffer.push_back(static_cast<uint8_t>(n >> 16));
  buffer.push_back(static_cast<uint8_t>(n >> 8));
  buffer.push_back(static_cast<uint8_t>(n));
}

}  // namespace

// Names match exactly, case included. An unknown one gives no value, which build_detectors treats
// as fatal instead of running the kind without its checksum.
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

// Only ASCII digits reach the validator, so separators in a match do not matter: 12-3 is checked
// as 1, 2, 3. Without a validator every match passes; with one, a match without digits fails,
// since each validator refuses an empty span.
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

// Makes one detector per kept pattern, in file order. The order matters later: when two first-pass
// hits of one kind overlap, detect_dual_pass keeps the one whose detector came first.
std::vector<Detector> build_detectors(std::string_view pattern_file) {
  const auto kinds = read_pattern_file(pattern_file);
  if (!kinds) die("pii-patterns.json must parse");
  std::vector<Detector> out;
  for (const KindEntry& kind : *kinds) {
    // Skipped before its checksum and regions are looked at, so an unknown name in a kind for
    // other surfaces does not stop the program.
    if (!for_engine(kind.surfaces)) continue;
    const std::string kind_region = kind.region.value_or("generic");
    std::optional<Validator> validator;
    if (kind.checksum) {
      validator = validator_named(*kind.checksum);
      if (!validator) die("unknown checksum '" + *kind.checksum + "' for kind '" + kind.kind + "'");
    }
    for (const PatternEntry& pattern : kind.patterns) {
      // A pattern must pass this test as well as its kind; its own list cannot bring back a kind
      // already skipped.
      if (!for_engine(pattern.surfaces)) continue;
      const std::string& region_text = pattern.region ? *pattern.region : kind_region;
      const auto region = region_named(region_text);
      if (!region) die("unknown region '" + region_text + "' for kind '" + kind.kind + "'");
      // Only the letter i is looked for in the flags; other letters have no effect. The same
      // prefix goes on both compiled forms, so they differ in their edge anchors alone.
      const std::string prefix = pattern.flags && pattern.flags->find('i') != std::string::npos ? "(?i-u)" : "(?-u)";
      // The second detection pass relaxes the edge anchors alone; an anchor
      // inside a pattern would stay strict across removed characters, which
      // that pass was not designed for.
      std::string_view left = pattern.re;
      // For a pattern \b\d{3}\b, left ends as \d{3} and both flags are true. The end test runs on
      // what the start test left over, so a pattern that is just \b sets only starts.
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
      // full keeps the anchors and relaxed has lost those at the edges. The two boundary flags
      // tell the second pass which edges of a relaxed match it must test itself.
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

// Built on the first call and kept until the program ends, so the reference stays valid. The
// language makes concurrent first calls wait for one build.
const std::vector<Detector>& compile_detectors() {
  static const std::vector<Detector> detectors = build_detectors(pii_patterns_json());
  return detectors;
}

const std::set<std::string, std::less<>>& pii_label_set() {
  static const std::set<std::string, std::less<>> labels = [] {
    const auto kinds = read_pattern_file(pii_patterns_json());
    if (!kinds) die("pii-patterns.json is compiled in and parsed by redaction-core's own tests");
    std::set<std::string, std::less<>> out;
    // for_engine is not applied here, so labels of kinds that build_detectors skips are in the set
    // too. A label shared by several kinds appears once.
    for (const KindEntry& kind : *kinds) {
      if (kind.label) out.insert(*kind.label);
    }
    return out;
  }();
  return labels;
}

// The length goes before the bytes, so neighbouring fields cannot run together: ab then c gives
// different bytes from a then bc. The size is tested before the cast, which would otherwise cut it
// to its low 32 bits.
void profile_put_field(std::vector<uint8_t>& buffer, std::string_view field) {
  if (field.size() > std::numeric_limits<uint32_t>::max()) die("a profile field is far below 4 GiB");
  put_u32(buffer, static_cast<uint32_t>(field.size()));
  buffer.insert(buffer.end(), field.begin(), field.end());
}

// Uses the same four-byte form as a field length, so a reader must know from the order of writing
// which of the two comes next.
void profile_put_count(std::vector<uint8_t>& buffer, uint64_t count) {
  if (count > std::numeric_limits<uint32_t>::max()) die("a profile holds far fewer than 2^32 items");
  put_u32(buffer, static_cast<uint32_t>(count));
}

}  // namespace veskar
