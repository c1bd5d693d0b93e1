/*
 * Keeps the desktop.json file in the state directory fresh while the program runs and removes it
 * on exit. A background thread rewrites it at an interval, and a change of the accept switch
 * rewrites it at once. One mutex orders writes against stop.
 */
#include "veskar/proposals/presence.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace veskar {

// The caller must hold mutex_. Since stop sets stop_ and unlinks under the same lock, no later
// write can bring the file back.
Status Presence::write_locked() {
  if (stop_.load()) return fail("the program is exiting");
  const auto state = env_.state_directory();
  if (!state) return fail("no home directory");
  OrderedJson record = OrderedJson::object();
  record["pid"] = uint64_t(env_.process_id());
  record["version"] = version_;
  record["accept_in_app"] = accept_.load();
  record["updated_at"] = env_.now_text();
  if (before_write) before_write();
  Status written = write_json_atomically(env_, *state + "/desktop.json", write_json_pretty_ordered(record));
  ok_.store(written.ok());
  return written;
}

Status Presence::write_presence() {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_locked();
}

Status Presence::set_accept_in_app(bool accept) {
  // Set before the write, which reads it; if the write fails, the new value stays for the next
  // round of run.
  accept_.store(accept);
  return write_presence();
}

void Presence::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    ok_.store(false);
    if (const auto state = env_.state_directory()) (void)unlink((*state + "/desktop.json").c_str());
  }
  wake_.notify_all();
}

void Presence::run(std::chrono::milliseconds interval) {
  for (;;) {
    Status written;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_.load()) return;
      written = write_locked();
    }
    if (!written) std::fprintf(stderr, "proposals: could not write presence: %s\n", written.error().c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also catches a stop that came before the wait began.
    if (wake_.wait_for(lock, interval, [this] { return stop_.load(); })) return;
  }
}

void start_presence_thread(std::shared_ptr<Presence> presence) {
  static std::mutex started_lock;
  static bool started = false;
  std::lock_guard<std::mutex> lock(started_lock);
  if (started || !presence) return;
  // Set before the thread is created, so a failed start is not tried again.
  started = true;
  try {
    std::thread thread([presence] {
      pthread_setname_np(pthread_self(), "veskar-presence");
      presence->run();
    });
    thread.detach();
  } catch (const std::system_error&) {
    // Without the thread, only the switch writes the presence file.
  }
}

}  // namespace veskar
