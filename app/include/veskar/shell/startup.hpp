// The program's start-up, from the command line to the event loop.
#pragma once

#include "veskar/config/app_context.hpp"

namespace veskar {

// run_veskar is the whole program: it builds the application context with
// |builder| on its own 8 MiB-stack thread, then opens the window and runs the
// event loop until the window closes. Returns the process's exit status: 101
// when the context cannot be built (one line on standard error, no window),
// 1 when no window can be opened (no display), else the event loop's status.
// Command-line arguments are ignored.
int run_veskar(int argc, char** argv, AppContextBuilder builder);

}  // namespace veskar
