// Files the Check of any PDF is tried on: small documents written by the
// fixture writer (clean, signed, with sensitive values, hostile in one way
// each) and Ghostscript documents in qpdf's rewritten forms, and a context
// with a fixed one-time key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/inspect/check_any.hpp"

namespace veskar::check_any_testing {

// text_pdf: one Letter page per entry of |pages|, each drawing its text
// with Helvetica; |catalog_extra| goes into the catalog and |extra| objects
// are numbered from 100 on. No metadata.
std::string text_pdf(const std::vector<std::string>& pages, std::string_view catalog_extra = {},
                     const std::vector<std::string>& extra = {});

// context: a check of "statement.pdf" (or no file name) sealed with a fixed
// version-1 check key.
CheckContext context(std::optional<std::string> file_name = std::string("statement.pdf"));

// Steps: the progress callback's calls, and a callback that records them.
struct Steps {
  std::vector<uint8_t> seen;
  std::optional<uint8_t> stop_at;
  CheckStepProgress callback();
};

// outcome_of checks |pdf| and fails the test unless it ends in an outcome.
PdfCheckOutcome outcome_of(std::string_view pdf, const CheckContext& ctx, Steps* steps = nullptr);

// view_text: every line of the view, for messages.
std::string view_text(const CheckResultView& view);

// all_lines: the view's reasons, problems, review, information and
// notChecked texts, in that order.
std::vector<std::string> all_lines(const CheckResultView& view);

std::span<const uint8_t> as_span(std::string_view s);

// ScratchDir: a private directory under the temporary directory, removed
// with everything in it when the value goes; |path| is empty when it could
// not be made.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// kBareFontTail: Python lines that finish fontTools' FontBuilder |fb| of
// the glyphs |names| as the tests' fonts are made (every advance 600
// units, ascent 800, descent 200); the script still sets its name table
// and glyph outlines.
inline constexpr std::string_view kBareFontTail = R"(
fb.setupHorizontalMetrics({n: (600, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
fb.setupPost()
)";

// font_from_script: runs the Python |script| (fontTools) with |args| and
// then the path of the file |file_name| it writes, and returns that
// file's bytes (empty, with a test failure, when it could not be made).
std::string font_from_script(const std::string& script, const std::vector<std::string>& args,
                             const std::string& file_name);

}  // namespace veskar::check_any_testing
