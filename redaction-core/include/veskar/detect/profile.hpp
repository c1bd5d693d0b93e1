// The built-in detection profile: which personal-data detector set checked a
// release output. Its digest covers everything that decides what the
// detectors find (the tuning values of page text and covered text, and each
// detector's kind, region, full pattern and checksum), so a changed pattern
// file, threshold or flag changes the digest; the revision is named only
// when the digest is exactly that of the released built-in profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/content/covered_text.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/page_detect.hpp"

namespace veskar {

// DetectionProfile: what a release report records of the detector set.
struct DetectionProfile {
  std::string id;
  std::optional<std::string> revision;
  std::optional<std::string> sha256;
  bool operator==(const DetectionProfile&) const = default;
};

inline constexpr std::string_view kBuiltinDetectionProfileId = "veskar.detector.builtin-all-regions";
inline constexpr std::string_view kDetectionProfileFormat = "veskar.detection-profile/v1";
// The released built-in profile: its revision, and the digest the built-in
// detector set must have for a report to name that revision. A change to the
// pattern file or a tuning value is a new profile: compute its digest, put it
// here and raise the revision.
inline constexpr std::string_view kReleasedDetectionProfileRevision = "1";
inline constexpr std::string_view kReleasedDetectionProfileSha256 =
    "5057a1f4da9bb191bba1f887f78e2b359f21b00af25e74a121850e2a4ebbf158";

// ProfileTuning: one tuning value of the profile, by name.
struct ProfileTuning {
  std::string_view name;
  double value = 0;
};

// The tuning values the digest covers, in digest order: the very constants
// the covered-text decision and the page-text separators use.
inline constexpr std::array<ProfileTuning, 5> kDetectionProfileTuning = {{
    {"cover_frac", kCoverFraction},
    {"dark_fill_max_gray", kDarkFillMaxGray},
    {"kern_hard_break_em", kKernHardBreakEm},
    {"kern_space_em", kKernSpaceEm},
    {"light_fill_min_gray", kLightFillMinGray},
}};

// detection_profile_input returns the bytes the digest is taken over: the
// format name as a field, the count of tuning values, each as its name field
// and its big-endian IEEE-754 double, the count of detectors, and per
// detector the fields kind, region name, full pattern and checksum name
// (empty without one).
std::vector<uint8_t> detection_profile_input(std::span<const Detector> detectors,
                                             std::span<const ProfileTuning> tuning);

// detection_profile returns the record of |detectors| with |tuning|: the
// built-in id, the digest of detection_profile_input, and the released
// revision only when that digest is the released one.
DetectionProfile detection_profile(std::span<const Detector> detectors, std::span<const ProfileTuning> tuning);

// builtin_detection_profile returns the record of the compiled-in detector
// set (compiled on first use) with kDetectionProfileTuning; the digest is
// computed on every call.
DetectionProfile builtin_detection_profile();

}  // namespace veskar
