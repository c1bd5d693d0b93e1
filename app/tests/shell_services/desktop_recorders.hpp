// The desktop as the shell's services see it, made of recorders: the
// system's handlers are those of a temporary XDG data folder (set before
// GLib reads the environment), where one recording handler takes the URL
// schemes, plain text, the sidecars' types and folders and writes what it was given into
// a FIFO; and a file manager on the private session bus that records the
// items and folders it is asked to show.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veskar::testing {

// handler_dir returns the temporary folder holding the handler (made once).
const std::string& handler_dir();

// expect_launch makes the handler's FIFO anew; next_launch then waits until
// the handler writes and returns the argument it got.
void expect_launch();
std::string next_launch();

// RecordingFileManager owns org.freedesktop.FileManager1 on the session bus
// while it lives, recording ShowItems and ShowFolders calls.
class RecordingFileManager {
 public:
  RecordingFileManager();
  ~RecordingFileManager();
  bool owned() const { return state_ == 1; }

  struct Call {
    std::string method;
    std::vector<std::string> uris;
    std::string startup_id;
  };
  // calls answers a copy of the calls received so far.
  std::vector<Call> calls();

 private:
  void serve();
  void signal(int state);

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int state_ = 0;
  std::vector<Call> calls_;
};

}  // namespace veskar::testing
