// What the build itself fixes about the program: the commit it was built
// from, which folder-run manifests, release reports and session records name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskar {

// engine_commit is the 40 lowercase hexadecimal characters of the commit the
// program was built from, fixed when the build was configured.
std::string_view engine_commit();
// engine_commit_short returns engine_commit's first 8 characters, the form
// the records people read name the build by; none when the commit is not 40
// hexadecimal characters.
std::optional<std::string> engine_commit_short();

}  // namespace veskar
