// One consistent manifest (a run of two inputs: one produced, one failed) that
// every test of the folder-run record starts from and changes minimally, its
// exact written form, and a way to let Python judge our bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run_tool.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch::testing {

inline constexpr std::string_view kRunId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kOtherRunId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline const std::string kMac(64, 'c');

// consistent_manifest: status incomplete, two planned inputs, a produced row
// and a failed row, install keys (a MAC, one_time_key false).
BatchManifest consistent_manifest();

// The bytes render_manifest_json must write for consistent_manifest().
extern const std::string kConsistentManifestText;

// replaced returns |text| with its one occurrence of |from| replaced by |to|;
// a |from| that does not occur exactly once fails the test.
std::string replaced(const std::string& text, std::string_view from, std::string_view to);

using veskar::testing::python_output;

}  // namespace veskar::batch::testing
