// A stand-in qpdf for refusals that must come before any run: each run
// appends its arguments, one line, to "runs" in a private folder and fails
// with exit 2. runs() is empty while nothing has run.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "veskar/base/private_fs.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar::testing {

class RecordingQpdf {
 public:
  RecordingQpdf() {
    auto made = make_work_dir("recording-qpdf-");
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return;
    dir_ = std::move(*made);
    const std::string script = "#!/bin/sh\necho \"$*\" >> '" + dir_.file("runs") + "'\nexit 2\n";
    const std::string path = dir_.file("qpdf");
    std::ofstream(path) << script;
    chmod(path.c_str(), 0700);
    config = {path, false};
  }

  std::string runs() const {
    std::ifstream in(dir_.file("runs"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  QpdfConfig config;

 private:
  WorkDir dir_;
};

}  // namespace veskar::testing
