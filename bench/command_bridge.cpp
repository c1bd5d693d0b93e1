// The command bridge with 200 MB each way: a Uint8Array argument from the
// page to a command, and a raw-bytes answer from a command to the page as an
// ArrayBuffer. Reports MB/s and, per direction, the peak resident memory of
// the program's process and of its web process as multiples of the size.
// The sealed memory file the bytes cross in (once the size, while the call
// lasts) is shared memory, counted only where a process maps and reads it:
// the program's, for an argument.
// Needs a display: sh app/tests/shell/with_display.sh build/bench/bench_command_bridge
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_harness.hpp"

namespace {

using veskar::CommandAnswer;
using veskar::OrderedJson;
using veskar::Result;

constexpr size_t kSize = size_t{200} << 20;

// status_field reads a "Name: N kB" line of /proc/|pid|/status in bytes.
size_t status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// web_processes: the web processes this program started (through the
// sandbox, so any descendant).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
  }
  if (proc) closedir(proc);
  return found;
}

// reset_peak restarts the peak resident size of |pid| from its current size.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// prepared_answer: the bytes the next answer hands over, made before the
// clock starts as the page's input is.
std::string& prepared_answer() {
  static std::string bytes;
  return bytes;
}

veskar::testing::ShellWindow& window() {
  static const veskar::AppContext context = *veskar::build_app_context();
  static veskar::testing::ShellWindow& shell = []() -> veskar::testing::ShellWindow& {
    auto& s = veskar::testing::ShellWindow::open(context);
    // The command reads every byte it was given, as a real one would.
    s.router.add(
        {"bench_take_bytes", veskar::CommandRuns::Main, [](const veskar::ArgReader& args) -> Result<CommandAnswer> {
           Result<std::string_view> data = args.bytes("data");
           if (!data) return veskar::fail(data.error());
           if (!std::all_of(data->begin(), data->end(), [](char c) { return c == '\xa5'; }))
             return veskar::fail("the bytes arrived changed");
           return CommandAnswer{OrderedJson(data->size())};
         }});
    s.router.add({"bench_give_bytes", veskar::CommandRuns::Main, [](const veskar::ArgReader&) -> Result<CommandAnswer> {
                    return CommandAnswer{veskar::RawBytes{std::move(prepared_answer())}};
                  }});
    return s;
  }();
  return shell;
}

void run_direction(benchmark::State& state, const std::string& script, bool answers_bytes) {
  auto& shell = window();
  std::vector<pid_t> web = web_processes();
  double own_peak = 0, web_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The page's own input is made before the clock starts.
    Result<veskar::Json> made =
        shell.call("window.benchData = new Uint8Array(" + std::to_string(kSize) + ").fill(0xa5); return true;");
    if (!made.ok()) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    if (answers_bytes) prepared_answer().assign(kSize, '\x5a');
    reset_peak(getpid());
    for (pid_t pid : web) reset_peak(pid);
    size_t own_base = status_field(getpid(), "VmRSS");
    size_t web_base = 0;
    for (pid_t pid : web) web_base += status_field(pid, "VmRSS");
    state.ResumeTiming();
    Result<veskar::Json> result = shell.call(script);
    state.PauseTiming();
    if (!result.ok() || *result != veskar::Json(kSize)) {
      state.SkipWithError(result.ok() ? result->dump().c_str() : result.error().c_str());
      break;
    }
    size_t own_hwm = status_field(getpid(), "VmHWM");
    own_peak = std::max(own_peak, double(own_hwm - std::min(own_hwm, own_base)) / kSize);
    size_t web_hwm = 0;
    for (pid_t pid : web) web_hwm += status_field(pid, "VmHWM");
    web_peak = std::max(web_peak, double(web_hwm - std::min(web_hwm, web_base)) / kSize);
    (void)shell.call("window.benchData = null; return true;");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["program_peak_x_size"] = own_peak;
  state.counters["web_peak_x_size"] = web_peak;
}

void BM_BytesIntoACommand(benchmark::State& state) {
  run_direction(state, "return await window.veskar.invoke('bench_take_bytes', {data: window.benchData});", false);
}

void BM_BytesAnsweredToThePage(benchmark::State& state) {
  run_direction(state, "const b = await window.veskar.invoke('bench_give_bytes', {}); return b.byteLength;", true);
}

BENCHMARK(BM_BytesIntoACommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_BytesAnsweredToThePage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
