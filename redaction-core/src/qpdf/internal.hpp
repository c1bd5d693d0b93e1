// Pieces of the qpdf runner that tests reach directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veskar/qpdf.hpp"

namespace veskar::qpdf_internal {

// parse_qpdf_timeout returns the timeout QPDF_TIMEOUT_SECS's value |text|
// gives: an optional "+" and decimal digits fitting 64 bits, else 120 s
// (also when unset, |text| absent).
QpdfTimeout parse_qpdf_timeout(std::optional<std::string_view> text);

// qpdf_in_directory returns the first entry of |dir|, in listing order, named
// "qpdf" or "qpdf-*" (not "*.dylib") that is a regular executable file.
std::optional<std::string> qpdf_in_directory(const std::string& dir);

}  // namespace veskar::qpdf_internal
