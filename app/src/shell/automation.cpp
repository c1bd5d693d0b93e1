/*
 * Decides whether a window may be automated: an inspector server and the "--automation" argument
 * must both be given, and the build must allow it.
 */
#include "veskar/shell/automation.hpp"

#include <algorithm>
#include <cstdio>

namespace veskar {

bool automation_built() {
#ifdef VESKAR_AUTOMATION
  return true;
#else
  return false;
#endif
}

bool automation_requested(const std::vector<std::string>& argv, const char* inspector_server) {
  // The size test also keeps begin() + 1 valid, which skips the program's name.
  if (inspector_server == nullptr || inspector_server[0] == '\0' || argv.size() < 2) return false;
  return std::find(argv.begin() + 1, argv.end(), "--automation") != argv.end();
}

bool window_automated(const std::vector<std::string>& argv, const char* inspector_server) {
  if (!automation_requested(argv, inspector_server)) return false;
  if (automation_built()) return true;
  std::fputs("veskar: automation refused: this build does not allow it\n", stderr);
  return false;
}

}  // namespace veskar
