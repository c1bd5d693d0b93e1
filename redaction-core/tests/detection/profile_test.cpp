/*
 * Pins down the exact bytes that are hashed into a detection profile, and the digest taken over
 * them. The helpers build expected byte strings by hand, first for the tuning values alone, then
 * with two small detectors behind them. The built-in profile is then checked against a released
 * digest and against a Python script that rebuilds the same input from the pattern file, so
 * python3 and the source tree must be there at run time. The last test changes one input at a time
 * and expects a new digest without a revision.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/detect/profile.hpp"

namespace veskar {
namespace {

// Reads two hex digits per byte, so "0000001B" gives the four bytes 0, 0, 0, 27. The bound i + 1 <
// size() drops an odd last digit instead of reading past the end.
std::vector<uint8_t> bytes_of(std::string_view hex_text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex_text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex_text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

// Puts nothing between the parts, so a caller has to write each length field itself, ahead of the
// text it measures.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The profile input of the compiled-in pattern file, rebuilt by python3 from
// the file itself by the published rules, and hashed with hashlib: prints
// the input in hexadecimal, then its digest.
constexpr const char* kPythonProfile = R"PY(
import hashlib, json, struct, sys
table = json.load(open(sys.argv[1], "rb"))
out = bytearray()
def field(b):
    out.extend(struct.pack(">I", len(b)))
    out.extend(b)
def for_engine(surfaces):
    return surfaces is None or "engine" in surfaces
field(b"veskar.detection-profile/v1")
tuning = [("cover_frac", 0.5), ("dark_fill_max_gray", 0.35), ("kern_hard_break_em", 4.0),
          ("kern_space_em", 0.15), ("light_fill_min_gray", 0.95)]
out.extend(struct.pack(">I", len(tuning)))
for name, value in tuning:
    field(name.encode())
    out.extend(struct.pack(">d", value))
detectors = []
for kind in table["kinds"]:
    if not for_engine(kind.get("surfaces")):
        continue
    for pattern in kind["patterns"]:
        if not for_engine(pattern.get("surfaces")):
            continue
        region = pattern.get("region", kind.get("region", "generic"))
        prefix = "(?i-u)" if "i" in pattern.get("flags", "") else "(?-u)"
        detectors.append([kind["kind"], region, prefix + pattern["re"], kind.get("checksum", "")])
out.extend(struct.pack(">I", len(detectors)))
for detector in detectors:
    for f in detector:
        field(f.encode())
print(out.hex())
print(hashlib.sha256(out).hexdigest())
)PY";

// A text is written as a four-byte big-endian length and then its bytes: the format name has 27
// characters, hence 0000001B. A tuning value follows its name as the eight big-endian bytes of a
// double without a length, so 0.5 is 3FE0000000000000.
TEST(DetectionProfile, InputStartsWithTheFormatAndTheFiveTuningValues) {
  const std::vector<uint8_t> input = detection_profile_input({}, kDetectionProfileTuning);
  const std::vector<uint8_t> expected = join({
      bytes_of("0000001B"),
      bytes_of_text("veskar.detection-profile/v1"),
      bytes_of("00000005"),
      bytes_of("0000000A"),
      bytes_of_text("cover_frac"),
      bytes_of("3FE0000000000000"),
      bytes_of("00000012"),
      bytes_of_text("dark_fill_max_gray"),
      bytes_of("3FD6666666666666"),
      bytes_of("00000012"),
      bytes_of_text("kern_hard_break_em"),
      bytes_of("4010000000000000"),
      bytes_of("0000000D"),
      bytes_of_text("kern_space_em"),
      bytes_of("3FC3333333333333"),
      bytes_of("00000013"),
      bytes_of_text("light_fill_min_gray"),
      bytes_of("3FEE666666666666"),
      bytes_of("00000000"),  // no detectors
  });
  EXPECT_EQ(input, expected);
}

TEST(DetectionProfile, DetectorFieldsAreKindRegionFullPatternAndChecksum) {
  // In the raw string the JSON parser sees a doubled backslash and yields a single one. The first
  // kind names a region but no checksum and the second the reverse, so both fallbacks are covered:
  // "generic" for the region and an empty checksum field.
  const std::vector<Detector> detectors = build_detectors(R"({"kinds": [
    {"kind": "digits", "region": "us", "patterns": [{"re": "\\d{3}", "flags": "i"}]},
    {"kind": "card", "checksum": "luhn", "patterns": [{"re": "\\d{4}"}]}]})");
  const std::vector<uint8_t> input = detection_profile_input(detectors, kDetectionProfileTuning);
  // With no detectors the input ends in a four-byte count of zero. Cutting those four bytes off
  // leaves the common head, to which the count of 2 and the detector fields are added.
  const std::vector<uint8_t> tuning_part = detection_profile_input({}, kDetectionProfileTuning);
  const std::vector<uint8_t> expected = join({
      {tuning_part.begin(), tuning_part.end() - 4},
      bytes_of("00000002"),
      bytes_of("00000006"),
      bytes_of_text("digits"),
      bytes_of("00000002"),
      bytes_of_text("us"),
      bytes_of("0000000B"),
      bytes_of_text("(?i-u)\\d{3}"),  // 6 bytes of prefix, 5 of source
      bytes_of("00000000"),           // no checksum: an empty field
      bytes_of("00000004"),
      bytes_of_text("card"),
      bytes_of("00000007"),
      bytes_of_text("generic"),
      bytes_of("0000000A"),
      bytes_of_text("(?-u)\\d{4}"),
      bytes_of("00000004"),
      bytes_of_text("luhn"),
  });
  EXPECT_EQ(input, expected);
}

TEST(DetectionProfile, BuiltinDigestIsTheReleasedOneAndPython3DerivesTheSameInput) {
  const DetectionProfile profile = builtin_detection_profile();
  EXPECT_EQ(profile.id, "veskar.detector.builtin-all-regions");
  ASSERT_TRUE(profile.sha256.has_value());
  EXPECT_EQ(*profile.sha256, kReleasedDetectionProfileSha256);
  EXPECT_EQ(profile.revision, std::optional<std::string>("1"));
  EXPECT_EQ(builtin_detection_profile(), profile) << "two calls give the same record";

  // With "-c" the first argument after the script is sys.argv[1], so the script opens this very
  // path.
  const std::string pattern_file = std::string(VESKAR_SOURCE_DIR) + "/redaction-core/src/detect/pii-patterns.json";
  const auto run = testing::run_tool({"python3", "-c", kPythonProfile, pattern_file});
  // A tool that could not be run and a script that ended with an error are told apart. The second
  // check reads the result, so it must come after the first.
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << testing::describe_run("python3", *run);
  // Lower case is needed because Python's hex() prints lower case. The two print calls each end in
  // a newline, which is why the expected output has one after the input and one after the digest.
  const std::string ours_hex = hex_lower(detection_profile_input(compile_detectors(), kDetectionProfileTuning));
  EXPECT_EQ(run->out, ours_hex + "\n" + *profile.sha256 + "\n");
}

TEST(DetectionProfile, AnyChangedInputGivesAnotherDigestAndNoRevision) {
  const std::string file(pii_patterns_json());
  // Replaces the first occurrence only. When the text is not in the pattern file the check fails
  // by name and the file comes back unchanged, so a reworded pattern file cannot turn a row into a
  // silent repeat of the released input.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = file;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  auto tuning = kDetectionProfileTuning;

  // The same file compiled again gives the released record: the rows below
  // differ from it by their one change alone.
  EXPECT_EQ(detection_profile(build_detectors(file), tuning), builtin_detection_profile());

  struct Row {
    const char* change;
    std::vector<Detector> detectors;
    std::array<ProfileTuning, 5> tuning;
  };
  auto cover = tuning;
  cover[0].value = 0.55;
  auto light = tuning;
  light[4].value = 0.9;
  // The search texts are raw strings because they must match the file as written, with its doubled
  // backslashes. The flags row removes the "i" entry, which turns the prefix (?i-u) into (?-u)
  // while the pattern source stays the same.
  const Row rows[] = {
      {"tuning cover_frac", build_detectors(file), cover},
      {"tuning light_fill_min_gray", build_detectors(file), light},
      {"pattern", build_detectors(replaced(R"(\\b\\d{3}-\\d{2}-\\d{4}\\b)", R"(\\b\\d{3}-\\d{2}-\\d{5}\\b)")), tuning},
      {"pattern flags", build_detectors(replaced(R"(\\.[a-z]{2,}", "flags": "i")", R"(\\.[a-z]{2,}")")), tuning},
      {"region", build_detectors(replaced(R"("region": "us")", R"("region": "au")")), tuning},
      {"checksum name", build_detectors(replaced(R"("checksum": "luhn")", R"("checksum": "ihi")")), tuning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    const DetectionProfile changed = detection_profile(row.detectors, row.tuning);
    EXPECT_EQ(changed.id, "veskar.detector.builtin-all-regions");
    ASSERT_TRUE(changed.sha256.has_value());
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(changed.sha256->size(), 64u);
    EXPECT_NE(*changed.sha256, kReleasedDetectionProfileSha256);
    // The revision belongs to the released input alone; a changed input keeps the id but must not
    // pass for that revision.
    EXPECT_EQ(changed.revision, std::nullopt);
  }
}

}  // namespace
}  // namespace veskar
