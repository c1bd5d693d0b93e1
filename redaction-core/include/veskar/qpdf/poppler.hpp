// Running poppler's command-line programs (pdftoppm draws pages, pdftotext
// reads their text) the way qpdf runs: in the same sandbox and system-call
// filter, with the same address-space, file-size and time bounds, one run at
// a time per turn qpdf's runs share, and everything it writes read back
// within the output cap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// kPopplerMemoryBound: the address space a run of poppler's programs is
// given by the renderer's configuration. A page drawn at the most pixels the
// Check draws holds about 50 MB, a transparency group as much again; four
// such runs fit the bound of all runs at once (kRunsMemoryBound).
inline constexpr uint64_t kPopplerMemoryBound = uint64_t{256} << 20;

// The system paths a poppler program reads besides /usr: the font settings
// that find the fonts a file names but does not hold, and their cache (a run
// without the cache would scan every font again).
inline constexpr const char* kPopplerSystemReads[] = {"/etc/fonts", "/var/cache/fontconfig"};

// PopplerRequest: one run of |tool| ("pdftoppm", "pdftotext", or the text
// recogniser "tesseract", a bare name found in the configuration's poppler
// folder or on PATH) as
//   tool options... input outputs... after...
// |input| is the file to read (absolute; read-only inside the sandbox).
// |outputs| are files the program writes, each a new file in a private work
// folder below the per-user temporary directory: inside the sandbox each is
// the only thing it can write there, and each is read back after the run.
// A tool that writes to standard output (no output named) gives it in the
// run's stdout_data.
// |stdout_sink|, when set, takes the standard output as it arrives (see
// PipeSink); the run's stdout_data then stays empty. |after| are plain words
// that follow (the recogniser takes its output's name and its output format
// there: "stdout", "hocr").
struct PopplerRequest {
  std::string tool;
  std::vector<std::string> options;
  std::string input;
  std::vector<std::string> outputs;
  std::shared_ptr<PipeSink> stdout_sink;
  std::vector<std::string> after;
};

// PopplerRun: one finished run; |outputs| holds each named output's bytes in
// the request's order (empty for one the program did not write).
struct PopplerRun {
  int32_t status = 0;
  std::vector<uint8_t> stdout_data;
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<uint8_t> stderr_data;
};

// poppler_tool_path returns the program |tool| runs as under |config|:
// |config|.poppler_dir + "/" + tool when a folder is set, else |tool| itself
// (found on PATH).
std::string poppler_tool_path(const QpdfConfig& config, const std::string& tool);

// run_poppler_tool runs |request| under |config| (sandboxed when
// |config|.sandbox, with its memory bound, cancel and log) within |timeout|.
// The run's standard output and its named outputs together are held to
// kQpdfStdoutCap. Failures, kind Qpdf, name the tool: it could not start
// ("spawn ..."), it timed out, ran out of its memory bound, wrote past the
// cap, or was cancelled (kQpdfCancelled, unchanged); an output path that is
// not a new file in a work folder is refused before anything runs. A run
// that ends with a non-zero status is returned as it is: the caller judges
// it.
Result<PopplerRun, EngineError> run_poppler_tool(const QpdfConfig& config, const PopplerRequest& request,
                                                 QpdfTimeout timeout);

}  // namespace veskar
