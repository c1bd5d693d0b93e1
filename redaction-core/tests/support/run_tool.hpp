// run_tool: runs a command-line program as a child process from an argument
// vector (no shell), with bounded output and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar::testing {

struct ToolOptions {
  size_t max_output = size_t{16} << 20;  // per stream (stdout, stderr)
  // Only a guard against a tool that hangs: no run a test expects to end is
  // near it, even on a small machine under load.
  std::chrono::milliseconds timeout{600'000};
  std::string cwd;  // empty: inherit
};

struct ToolRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, else 0
  std::string out;
  std::string err;
};

// run_tool runs |argv| (argv[0] looked up in PATH) with stdin from /dev/null
// in its own process group and returns its exit status and output. Failure:
// "{tool}: cannot start: {reason}", "{tool}: output exceeds {N} bytes",
// "{tool}: still running after {N} ms" (the group is killed first).
Result<ToolRun> run_tool(const std::vector<std::string>& argv, const ToolOptions& options = {});

// describe_run returns "{tool} exited with {status}: {stderr}" for messages.
std::string describe_run(const std::string& tool, const ToolRun& run);

// python_output runs |script| with python3, the path of a temporary file
// holding |input| as sys.argv[1], and returns its standard output; a failure
// fails the test.
std::string python_output(const std::string& script, std::string_view input);

}  // namespace veskar::testing
