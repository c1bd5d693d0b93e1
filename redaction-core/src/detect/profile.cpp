/*
 * Turns the detectors and their tuning values into one byte string and takes its SHA-256 as the
 * profile's fingerprint. Tuning goes in before the detectors, each list behind its count and in
 * the order given, so order counts towards the digest. A revision is set only when the digest
 * equals the released one.
 */
#include "veskar/detect/profile.hpp"

#include <bit>

#include "veskar/base/digest.hpp"

namespace veskar {

std::vector<uint8_t> detection_profile_input(std::span<const Detector> detectors,
                                             std::span<const ProfileTuning> tuning) {
  std::vector<uint8_t> input;
  profile_put_field(input, kDetectionProfileFormat);
  profile_put_count(input, tuning.size());
  for (const ProfileTuning& t : tuning) {
    profile_put_field(input, t.name);
    const uint64_t bits = std::bit_cast<uint64_t>(t.value);
    // The highest byte goes first whatever the host's byte order, so equal bit patterns hash
    // alike.
    for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<uint8_t>(bits >> shift));
  }
  profile_put_count(input, detectors.size());
  for (const Detector& d : detectors) {
    profile_put_field(input, d.kind);
    profile_put_field(input, region_name(d.region));
    profile_put_field(input, d.full.source());
    // An absent checksum becomes an empty field, which keeps four fields per detector.
    profile_put_field(input, d.checksum.value_or(std::string()));
  }
  return input;
}

DetectionProfile detection_profile(std::span<const Detector> detectors, std::span<const ProfileTuning> tuning) {
  DetectionProfile profile{.id = std::string(kBuiltinDetectionProfileId)};
  const std::string digest = sha256_hex(detection_profile_input(detectors, tuning));
  if (digest.size() == 64 && digest == kReleasedDetectionProfileSha256) {
    profile.revision = std::string(kReleasedDetectionProfileRevision);
  }
  profile.sha256 = digest;
  return profile;
}

DetectionProfile builtin_detection_profile() { return detection_profile(compile_detectors(), kDetectionProfileTuning); }

}  // namespace veskar
