/*
 * Runs one poppler program over one input file and gathers its exit status, captured streams and
 * written files. The request is checked before anything starts, then the command line is built,
 * wrapped in the sandbox if the config asks for it, and run by the runner shared with qpdf. Output
 * files are read back once the program has ended.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "qpdf/internal.hpp"
#include "qpdf/sandbox.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/qpdf/poppler.hpp"

namespace veskar {
namespace {

// new_work_file tells why |path| cannot take a program's output: it must be
// absolute, not exist yet, and lie in a folder strictly below the per-user
// temporary directory (the only place the sandbox lets a program write).
std::optional<std::string> new_work_file(const std::string& path) {
  if (path.empty() || path.front() != '/') return "is not an absolute path";
  struct stat st {};
  // lstat does not follow links, so a dangling link at the path counts as existing too.
  if (lstat(path.c_str(), &st) == 0) return "already exists";
  auto base = per_user_temp_dir();
  if (!base.ok()) return "has no work folder: " + base.error();
  const auto real_base = qpdf_sandbox::real_path(*base);
  // The file does not exist yet, so its folder is checked: "/a.png" gives "/", "/t/w/a.png" gives
  // "/t/w".
  const auto real_dir = qpdf_sandbox::real_path(path.substr(0, std::max<size_t>(path.rfind('/'), 1)));
  if (!real_base || !real_dir || !qpdf_sandbox::strictly_below(*real_dir, *real_base)) return "is not in a work folder";
  return std::nullopt;
}

// named_error restates the runner's sentence, written for qpdf, for |tool|;
// a cancel keeps its own sentence, which callers compare.
EngineError named_error(EngineError error, const std::string& tool) {
  if (error.message == kQpdfCancelled) return error;
  // Cutting four characters keeps the space: "qpdf timed out after 5s" becomes "pdftotext timed
  // out after 5s".
  if (error.message.starts_with("qpdf ")) error.message = tool + error.message.substr(4);
  return error;
}

}  // namespace

std::string poppler_tool_path(const QpdfConfig& config, const std::string& tool) {
  if (config.poppler_dir.empty()) return tool;
  return config.poppler_dir + (config.poppler_dir.ends_with('/') ? "" : "/") + tool;
}

Result<PopplerRun, EngineError> run_poppler_tool(const QpdfConfig& config, const PopplerRequest& request,
                                                 QpdfTimeout timeout) {
  const std::string& tool = request.tool;
  if (tool.empty() || tool.find('/') != std::string::npos)
    return fail(EngineError::qpdf("not a poppler program: " + quote_path(tool)));
  for (const std::string& out : request.outputs) {
    if (auto why = new_work_file(out))
      return fail(EngineError::qpdf(tool + "'s output " + quote_path(out) + " " + *why));
  }
  // The runner checks config.bin and names it in errors, so a copy carries the poppler path;
  // limits, cancel and log stay the caller's.
  QpdfConfig run = config;
  run.bin = poppler_tool_path(config, tool);
  std::vector<std::string> args = request.options;
  args.push_back(request.input);
  args.insert(args.end(), request.outputs.begin(), request.outputs.end());
  for (const std::string& word : request.after) {
    // Plain words: a path there would be bound into the sandbox unasked.
    if (word.empty() || word.front() == '/')
      return fail(EngineError::qpdf(tool + "'s argument " + quote_path(word) + " is not a plain word"));
    args.push_back(word);
  }
  QpdfCommand command;
  command.label = tool;
  command.stdout_sink = request.stdout_sink;
  if (config.sandbox) {
    const std::vector<std::string> reads(std::begin(kPopplerSystemReads), std::end(kPopplerSystemReads));
    command.program = kBwrapPath;
    command.args = qpdf_sandbox::bwrap_args(run.bin, args, qpdf_sandbox::WorkWrites::NamedFiles, reads);
    // Makes the runner attach the system-call filter, replace the environment and bound file size
    // and open descriptors.
    command.sandboxed = true;
  } else {
    command.program = run.bin;
    command.args = std::move(args);
  }
  auto done = run_qpdf_process(run, command, std::nullopt, timeout);
  // A non-zero exit is no error here: the caller finds it in status, -1 if a signal ended the
  // program.
  if (!done.ok()) return fail(named_error(done.take_error(), tool));
  PopplerRun out;
  out.status = done->status;
  out.stdout_data = std::move(done->stdout_data);
  out.stderr_data = std::move(done->stderr_data);
  // Stdout and the files share one cap: were it 100, 30 bytes of stdout and a 50-byte file would
  // leave 20 for the next. Bytes that went to a sink are not counted.
  size_t left = kQpdfStdoutCap - std::min(kQpdfStdoutCap, out.stdout_data.size());
  for (const std::string& path : request.outputs) {
    // A file the program never made reads as empty data, so outputs still gets one entry per
    // requested path, in order.
    PipeRead written = qpdf_internal::read_output_file(path, left);
    switch (written.kind) {
      case PipeRead::Kind::Overflow:
        return fail(EngineError::qpdf(tool + " output exceeded " + std::to_string(kQpdfStdoutCap) + " bytes"));
      case PipeRead::Kind::Failed:
        return fail(EngineError::qpdf("read " + tool + "'s output file: " + written.error));
      case PipeRead::Kind::Data:
        break;
    }
    // Cannot wrap below zero: a file larger than left was refused as Overflow.
    left -= written.data.size();
    out.outputs.push_back(std::move(written.data));
  }
  return out;
}

}  // namespace veskar
