// Reading the shared gzip-compressed JSON vector files.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace veskar::testing {

// read_vector_json returns the parsed JSON of the gzip file at |relative|
// under the shared vectors folder; a file that cannot be read or parsed
// fails the test and gives null.
nlohmann::json read_vector_json(std::string_view relative);

// id_of returns a tgId/tcId as an integer whether the file writes it as a
// number or as text.
int id_of(const nlohmann::json& value);

}  // namespace veskar::testing
