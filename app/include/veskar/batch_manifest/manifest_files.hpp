// The folder-run record as files in an output folder: reading a manifest
// file, hashing the outputs a manifest lists and the manifest's compact
// answer form.
//
// Every file here is opened once, without following a final symbolic link
// and without blocking on a FIFO, and judged by the descriptor it opened: a
// name checked first and read later could be swapped for a link or a FIFO
// in between, and a FIFO would hold the job forever.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {

// The most bytes a manifest file may hold; exactly this many is read.
inline constexpr uint64_t kMaxManifestFileBytes = 67'108'864;

inline constexpr char kManifestNotRegular[] = "the production manifest is not a regular file";
inline constexpr char kManifestTooLarge[] = "the production manifest is too large to be one Veskar wrote";
inline constexpr char kManifestUnreadablePrefix[] = "could not read the production manifest: ";

// kept_manifest_name is "production-manifest.{run_id}.json".
std::string kept_manifest_name(std::string_view run_id);

// read_manifest_file answers none when nothing exists at |path|, else the
// bytes of the regular file there (at most 64 MiB), or one sentence: "the
// production manifest is not a regular file" (a link, folder, FIFO, socket
// or device), "the production manifest is too large to be one Veskar
// wrote", "could not read the production manifest: {}".
Result<std::optional<std::vector<uint8_t>>> read_manifest_file(const std::string& path);

// OutputPresence: one listed output checked against the file of its name.
struct OutputPresence {
  uint64_t index = 0;
  std::string name;
  bool present = false;         // a regular file, opened and read to its end
  bool sha256_matches = false;  // present, and its digest is the recorded text exactly
  friend bool operator==(const OutputPresence&, const OutputPresence&) = default;
};

// check_output_presence checks, in row order, every row of |rows| that has
// an output against the file of that name in |folder| (names taken as they
// are when |folder| is empty). Cannot fail: a file that cannot be reached,
// is not a regular file or cannot be read is not present. A recorded name
// that is not a plain file name is never opened.
std::vector<OutputPresence> check_output_presence(const std::vector<FileRow>& rows, const std::string& folder);

// serialize_production_manifest gives |manifest| as compact JSON: members in
// declaration order, every key present, absent values and `bates` as null.
std::string serialize_production_manifest(const BatchManifest& manifest);

}  // namespace veskar::batch
