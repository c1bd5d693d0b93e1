// The program's start-up, from the command line to the event loop.
#pragma once

#include "veskar/config/app_context.hpp"

namespace veskar {

// run_veskar is the whole program. Given the switch kPurgeKeystoreSwitch
// among its arguments it only deletes this install's signing keys and
// returns 0. Otherwise it builds the application context with |builder| on
// its own 8 MiB-stack thread, then opens the window and runs the event loop
// until the window closes or an exit is requested. Returns the process's
// exit status: 101 when the context cannot be built (one line on standard
// error, no window), 1 when no window can be opened (no display), the code
// of an exit the page requested, else the event loop's status. Every other
// argument is ignored.
int run_veskar(int argc, char** argv, AppContextBuilder builder);

}  // namespace veskar
