// Shared pieces of the delivery tests: a private per-user temporary directory
// for the whole program (so that leftover working folders are this
// program's alone), a one-page PDF with known text and its encrypted copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run_tool.hpp"
#include "veskar/base/result.hpp"
#include "veskar/delivery/staging.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar::delivery_testing {

// kPageText: the text of text_pdf()'s page.
inline constexpr std::string_view kPageText = "Hello secret world";

// one_page_pdf returns a one-page PDF whose content is |content|, with
// Helvetica as /F1 and no other resources.
std::string one_page_pdf(std::string_view content);

// text_pdf returns a one-page PDF showing kPageText in Helvetica.
std::string text_pdf();

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// locked_copy returns text_pdf() encrypted by the qpdf tool itself with
// AES-256, |user| as user password and "owner-pw" as owner password.
std::string locked_copy(const std::string& user);

// run_on_file writes |pdf| to a file of a fresh folder and runs |before|, the
// file's path, then |after|.
Result<testing::ToolRun> run_on_file(std::string_view pdf, const std::vector<std::string>& before,
                                     const std::vector<std::string>& after = {});

// install_keys: the seal keys of a fixed seed, derived once per program.
const SealKeys& install_keys();

// delivery_context: the context of a delivery of |input| to |output_path|
// from "statement.pdf", with one notice, the TextSurvivors and PiiSurvivors
// gates required and no scanned region.
DeliveryContext delivery_context(const std::string& input, std::string output_path = "/home/user/out/redacted.pdf");

// form_once_document: one line ("Form Echo text") drawn by a form placed
// once, and a line ("Page Foxtrot line") outside it, as PostScript.
std::string form_once_document();

}  // namespace veskar::delivery_testing
