// The presence file "desktop.json", through which AI clients learn that the
// program runs, its version and whether proposals are handled in the
// application (the accept-in-app switch), and the thread that refreshes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "veskar/base/result.hpp"
#include "veskar/proposals/proposal_files.hpp"

namespace veskar {

// kPresenceInterval: the time between two refreshes of "desktop.json".
inline constexpr std::chrono::seconds kPresenceInterval{15};

class Presence {
 public:
  explicit Presence(std::string version, ChannelEnv env = {}) : version_(std::move(version)), env_(std::move(env)) {}

  // write_presence writes "desktop.json" with the switch's current value.
  // Every write, the switch's and the thread's, and the stop run under one
  // lock, and the value is read under it: the latest value is the one that
  // lands, and no write lands once the stop has run. Errors: "no home
  // directory", those of write_json_atomically, "the program is exiting".
  Status write_presence();

  // set_accept_in_app stores |accept| at once, whatever follows, then writes.
  Status set_accept_in_app(bool accept);
  bool accept_in_app() const { return accept_.load(); }
  // presence_ok: whether the last write that found a state directory landed.
  bool presence_ok() const { return ok_.load(); }

  // stop: the exit step. Sets the stop flag, clears presence_ok and deletes
  // "desktop.json" (a failure ignored); the thread ends without writing again.
  void stop();

  // run: the thread's body. Writes at once, then every |interval| until the
  // stop, printing "proposals: could not write presence: {}" on failure.
  void run(std::chrono::milliseconds interval = kPresenceInterval);

  // before_write, when set, runs under the lock just before a write puts its
  // file in place: tests hold a write open with it.
  std::function<void()> before_write;

 private:
  Status write_locked();

  std::string version_;
  ChannelEnv env_;
  std::atomic<bool> accept_{true};
  std::atomic<bool> ok_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// start_presence_thread starts the thread "veskar-presence" running
// |presence|.run() once per process; later calls and a failure to start
// are ignored. The thread keeps |presence| alive until it ends.
void start_presence_thread(std::shared_ptr<Presence> presence);

}  // namespace veskar
