// Reading a written output back for its check: the file is read once, and
// qpdf normalises a private copy of exactly those bytes, so that the byte
// search and the object-model checks can never see two different files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/verify/survivor_location.hpp"

namespace veskar {

// The prefix of the work directory that holds the private copy qpdf reads.
inline constexpr std::string_view kReadBackDirPrefix = "veskar-verify-";

// OutputReadBack: the file's bytes and what the normalised copy showed: one
// survivor verdict per region and, when asked, one location per region
// (empty for a region without a survivor). |normalise_failure| is why qpdf
// could not normalise the copy (then the verdicts are empty); it is kept, not
// returned, so that a caller reports a load failure of the bytes first.
struct OutputReadBack {
  std::vector<uint8_t> bytes;
  std::vector<std::optional<std::string>> survivors;
  std::vector<SurvivorLocation> locations;
  std::optional<EngineError> normalise_failure;
};

// PrivateCopy: exactly the bytes already read, written to a private work
// directory that lives as long as the copy, for qpdf to read in place of the
// path the bytes came from (which may have changed since).
struct PrivateCopy {
  WorkDir dir;
  std::string path;
};

// write_private_copy writes |bytes| as "output.pdf" in a new work directory;
// failure: the Io kind saying which step failed.
Result<PrivateCopy, EngineError> write_private_copy(std::span<const uint8_t> bytes);

// read_back_output reads |path| (at most kQpdfStdoutCap bytes; failure: the
// Io kind with the system's message), normalises a private copy with
// qpdf_qdf and searches it for each region's removed bytes; with |locate|
// every surviving region is also located. The normalised copy is released
// before the call returns. |qpdf_seconds|, when given, grows by qpdf's time.
// A |clean| search of exactly the bytes read, for exactly |removed| and as
// many regions, is the answer instead: no survivor, no location.
Result<OutputReadBack, EngineError> read_back_output(const std::string& path, size_t region_count,
                                                     const RemovedTexts& removed, const QpdfConfig& qpdf, bool locate,
                                                     double* qpdf_seconds = nullptr,
                                                     const CleanSurvivorSearch* clean = nullptr);

// removed_texts_digest returns a digest of every record of |removed|: each
// field, and each string with its length, in record order; none when the
// digest could not be made (then nothing is taken as known).
std::optional<Sha256> removed_texts_digest(const RemovedTexts& removed);

// clean_survivor_search returns the record of a search of |bytes| for
// |removed| over |survivors|.size() regions, when it found no survivor.
std::optional<CleanSurvivorSearch> clean_survivor_search(const Sha256& bytes, const RemovedTexts& removed,
                                                         const std::vector<std::optional<std::string>>& survivors);

}  // namespace veskar
