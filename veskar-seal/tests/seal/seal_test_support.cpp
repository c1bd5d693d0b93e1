/*
 * Converts between text and bytes and runs Python scripts for the seal tests. Script and input go
 * into temporary files because popen opens a pipe in one direction only, used here for the output.
 */
#include "seal_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace veskar::seal_testing {

// The view shares the text's memory, so the text must outlive it.
std::span<const uint8_t> byte_span_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string run_python(const std::string& script, const std::string& input) {
  char script_path[] = "/tmp/veskar-seal-test-XXXXXX.py";
  char input_path[] = "/tmp/veskar-seal-test-XXXXXX.in";
  // The 3 is the length of the suffix behind the X's, which mkstemps overwrites in place; the
  // paths must therefore be writable arrays.
  const int script_fd = mkstemps(script_path, 3);
  const int input_fd = mkstemps(input_path, 3);
  if (script_fd < 0 || input_fd < 0) {
    ADD_FAILURE() << "cannot create temporary files";
    return {};
  }
  // A short write counts as a failure, so Python never runs on a truncated script.
  const bool written = write(script_fd, script.data(), script.size()) == static_cast<ssize_t>(script.size()) &&
                       write(input_fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(script_fd);
  close(input_fd);
  std::string output;
  if (written) {
    const std::string command = std::string("python3 ") + script_path + " < " + input_path;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
      const int status = pclose(pipe);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "python3 failed:\n" << output;
    } else {
      ADD_FAILURE() << "cannot run python3";
    }
  } else {
    ADD_FAILURE() << "cannot write temporary files";
  }
  // The files may go only now, after pclose has waited for the child.
  unlink(script_path);
  unlink(input_path);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ' || output.back() == '\r')) {
    output.pop_back();
  }
  return output;
}

}  // namespace veskar::seal_testing
