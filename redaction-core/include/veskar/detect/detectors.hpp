// The personal-data detectors of the core: one compiled list built once per
// process from the pattern file "pii-patterns.json" that the build compiles
// in (the web interface reads the same file for its own detection), the
// checksum validators a match must pass, the interface labels of every kind,
// and the two field encoders of the detection-profile digest.
//
// The pattern file is part of the program, so anything wrong with it is an
// internal fault: building aborts the process with a message saying what.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/detect/byte_regex.hpp"

namespace veskar {

// Validator: a check-digit rule. Each takes the digit values (0 to 9) of a
// match:
// - Luhn: at least one digit; mod-10 with every second digit from the right
//   doubled.
// - Ihi: 16 digits beginning 800360 that pass Luhn.
// - Tfn: 9 digits, weights 1 4 3 7 5 8 6 9 10, sum divisible by 11.
// - Abn: 11 digits, the first less one, weights 10 1 3 5 7 9 11 13 15 17 19,
//   sum divisible by 89.
// - Acn: 9 digits, weights 8 to 1 on the first eight; the complement of the
//   sum mod 10 is the ninth.
// - Medicare: 10 or 11 digits, first 2 to 6, weights 1 3 7 9 1 3 7 9 on the
//   first eight; the sum mod 10 is the ninth (the rest is the issue number).
enum class Validator { Luhn, Ihi, Tfn, Abn, Acn, Medicare };

// validator_named returns the validator called |name| ("luhn", "ihi",
// "tfn", "abn", "acn", "medicare"), none for any other name.
std::optional<Validator> validator_named(std::string_view name);

// validate applies |validator| to |digits| (values 0 to 9).
bool validate(Validator validator, std::span<const uint8_t> digits);

// checksum_passes: without a validator, true; otherwise the validator
// decides on the bytes '0' to '9' of |match| in order (every other byte is
// skipped; a match without digits gives it an empty list).
bool checksum_passes(std::optional<Validator> validator, std::string_view match);

enum class Region : uint8_t { Generic = 0, Us = 1, Au = 2 };

// region_name returns "generic", "us" or "au".
std::string_view region_name(Region region);

// Detector: one compiled pattern. |full| is the pattern behind its prefix
// "(?-u)" or "(?i-u)"; |relaxed| the same without the leading and trailing
// \b that |starts_with_boundary| and |ends_with_boundary| record. |checksum|
// is the kind's validator name as written, |validator| that validator.
struct Detector {
  std::string kind;
  std::optional<std::string> checksum;
  ByteRegex full;
  ByteRegex relaxed;
  std::optional<Validator> validator;
  bool starts_with_boundary = false;
  bool ends_with_boundary = false;
  Region region = Region::Generic;
};

// compile_detectors returns the shared list built from the compiled-in
// pattern file: the kinds in file order and each kind's patterns in order,
// keeping those meant for the "engine" surface. The first call builds it
// (concurrent first callers wait for that one build); it is never rebuilt.
const std::vector<Detector>& compile_detectors();

// build_detectors builds a list from the pattern file text |pattern_file|
// by the same rules; compile_detectors is this on the compiled-in file.
// Aborts the process with the fault's message on any fault.
std::vector<Detector> build_detectors(std::string_view pattern_file);

// pii_patterns_json returns the compiled-in pattern file.
std::string_view pii_patterns_json();

// pii_label_set returns every kind's "label" of every surface, sorted by
// bytes without repeats; built once per process. Membership is exact and
// case-sensitive.
const std::set<std::string, std::less<>>& pii_label_set();

// profile_put_field appends the length of |field| as a big-endian 32-bit
// number, then |field|. profile_put_count appends |count| the same way.
// Both abort when the number does not fit in 32 bits.
void profile_put_field(std::vector<uint8_t>& buffer, std::string_view field);
void profile_put_count(std::vector<uint8_t>& buffer, uint64_t count);

}  // namespace veskar
