// Work spread over threads where the result must not depend on how many:
// independent calls on a bounded number of threads, and one task run beside
// the calling thread. With one thread everything runs on the calling thread,
// in the order the caller would have run it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "veskar/base/deadline.hpp"
#include "veskar/base/work_meter.hpp"

namespace veskar {

// worker_threads returns how many threads the engine may use: VESKAR_THREADS
// when it holds a whole number from 1 to 64; else one per processor, at most
// kDefaultWorkerThreads, and no more than the innermost WorkerThreadBound
// alive on the calling thread allows.
inline constexpr size_t kDefaultWorkerThreads = 8;
size_t worker_threads();

// worker_threads_beside_memory returns worker_threads() as if no
// WorkerThreadBound were alive: for a thread that only waits on another
// process, whose memory is not this process's.
size_t worker_threads_beside_memory();

// worker_threads_requested: VESKAR_THREADS sets the number.
bool worker_threads_requested();

// WorkerThreadBound: while alive, worker_threads() on the thread that made
// it returns at most |most| (at least 1), unless the number was requested.
class WorkerThreadBound {
 public:
  explicit WorkerThreadBound(size_t most);
  ~WorkerThreadBound();
  WorkerThreadBound(const WorkerThreadBound&) = delete;
  WorkerThreadBound& operator=(const WorkerThreadBound&) = delete;

 private:
  size_t previous_;
};

// run_parallel calls |task|(i) for every i below |count| on at most |threads|
// threads, the calling thread among them, and returns when every call has
// returned. The calls must not depend on one another or on their order. When
// no further thread can be started the calling thread does all the work.
void run_parallel(size_t count, size_t threads, const std::function<void(size_t)>& task);

// BesideTask runs one task on a thread of its own beside the caller, or, when
// |beside| is false or no thread can be started, on the calling thread the
// first time get() is called, exactly where the caller would have run it.
// The destructor waits for a started task.
template <class T>
class BesideTask {
 public:
  BesideTask(bool beside, std::function<T()> task) : task_(std::move(task)) {
    if (!beside) return;
    try {
      thread_ = std::thread([this, deadline = current_work_deadline(), meter = current_work_meter()] {
        const CarriedDeadline carried(deadline);
        const CarriedMeter carried_meter(meter);
        result_.emplace(task_());
      });
    } catch (const std::system_error&) {
      // Run later on the calling thread.
    }
  }
  ~BesideTask() {
    if (thread_.joinable()) thread_.join();
  }
  BesideTask(const BesideTask&) = delete;
  BesideTask& operator=(const BesideTask&) = delete;

  // get returns the task's result, waiting for it or running it first.
  T& get() {
    if (thread_.joinable()) thread_.join();
    if (!result_) result_.emplace(task_());
    return *result_;
  }

 private:
  std::function<T()> task_;
  std::optional<T> result_;
  std::thread thread_;
};

}  // namespace veskar
