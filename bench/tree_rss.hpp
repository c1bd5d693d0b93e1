// Peak resident memory of a benchmarked call summed over the process tree:
// this process and every process it has started, sandboxed runs and the
// sandbox program's own included, as one job costs the machine. A thread
// samples the tree every few milliseconds; a run shorter than that may be
// missed, which only ever lowers the figure.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veskar_bench {

// tree_rss_bytes returns the resident memory of |root| and its descendants.
inline uint64_t tree_rss_bytes(pid_t root) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t total = 0;
  std::vector<pid_t> todo{root};
  std::set<pid_t> seen;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (!seen.insert(pid).second) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    uint64_t size = 0, resident = 0;
    if (std::ifstream statm(base + "/statm"); statm >> size >> resident) total += resident * page;
    // A process's children are listed under the thread that started them.
    if (DIR* tasks = opendir((base + "/task").c_str())) {
      while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream children(base + "/task/" + task->d_name + "/children");
        for (pid_t child = 0; children >> child;) todo.push_back(child);
      }
      closedir(tasks);
    }
  }
  return total;
}

// TreeRssPeak: the highest tree_rss_bytes of this process while alive.
class TreeRssPeak {
 public:
  TreeRssPeak() : sampler_([this] { sample(); }) {}
  ~TreeRssPeak() { stop(); }
  TreeRssPeak(const TreeRssPeak&) = delete;
  TreeRssPeak& operator=(const TreeRssPeak&) = delete;

  // peak stops the sampling and returns the highest sum seen.
  uint64_t peak() {
    stop();
    return peak_.load();
  }

 private:
  void sample() {
    while (!done_.load()) {
      peak_.store(std::max(peak_.load(), tree_rss_bytes(getpid())));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void stop() {
    done_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }

  std::atomic<bool> done_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread sampler_;
};

}  // namespace veskar_bench
