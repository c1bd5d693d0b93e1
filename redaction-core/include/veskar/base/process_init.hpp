// Process-wide settings every entry point applies before doing work.
#pragma once

namespace veskar {

// ignore_sigpipe makes writes to a closed pipe fail with EPIPE instead of
// killing the process, so that a child exiting early is an error, not a crash.
// Safe to call more than once and from any thread.
void ignore_sigpipe();

}  // namespace veskar
