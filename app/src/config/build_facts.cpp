#include "veskar/config/build_facts.hpp"

// The one file that knows the commit: a new commit recompiles nothing else.
#ifndef VESKAR_ENGINE_COMMIT
#error "VESKAR_ENGINE_COMMIT names the commit the program is built from"
#endif

namespace veskar {

std::string_view engine_commit() { return VESKAR_ENGINE_COMMIT; }

std::optional<std::string> engine_commit_short() {
  const std::string_view commit = engine_commit();
  if (commit.size() != 40 || commit.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  return std::string(commit.substr(0, 8));
}

}  // namespace veskar
