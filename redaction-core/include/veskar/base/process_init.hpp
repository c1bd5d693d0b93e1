// Process-wide settings every entry point applies before doing work.
#pragma once

namespace veskar {

// ignore_sigpipe makes writes to a closed pipe fail with EPIPE instead of
// killing the process, so that a child exiting early is an error, not a crash.
// Safe to call more than once and from any thread.
void ignore_sigpipe();

// fix_heap_thresholds keeps glibc's malloc serving every block of 128 KiB or
// more from a mapping of its own, returned to the system when freed. Left to
// itself, glibc raises that size to that of each such block freed (up to
// 32 MiB), so after the first document's bytes are released, later documents,
// pipe output and removed-text lists come from the heap instead, where their
// pages stay resident around the small values allocated after them (on a
// 400-page document about a third of the engine's peak). Fixing it also
// fixes the size of free heap top that a free hands back, so that is set to
// 1 MiB: at glibc's 128 KiB the heap's top went back and forth at every page
// (seven times the page faults on a 150-page document). Call it once,
// before the first large allocation.
void fix_heap_thresholds();

}  // namespace veskar
