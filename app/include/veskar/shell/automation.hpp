// WebKit's automation (WebDriver) for the window tests. Only a build made
// with VESKAR_AUTOMATION (the test tree) can be driven, and only when WebKit's
// own driver started it: the driver names its inspector address in
// WEBKIT_INSPECTOR_SERVER, and the test asks with "--automation". The shipped
// program is built without it and refuses every automation session.
#pragma once

#include <string>
#include <vector>

namespace veskar {

// automation_built: this build was made with VESKAR_AUTOMATION.
bool automation_built();

// automation_requested: |argv| (the program's arguments, its own name first)
// holds "--automation" and |inspector_server| (the value of
// WEBKIT_INSPECTOR_SERVER, null when unset) is not empty.
bool automation_requested(const std::vector<std::string>& argv, const char* inspector_server);

// window_automated decides, once per process, whether the window is driven:
// requested and built. A request to a build without automation is refused
// with one line on standard error.
bool window_automated(const std::vector<std::string>& argv, const char* inspector_server);

}  // namespace veskar
