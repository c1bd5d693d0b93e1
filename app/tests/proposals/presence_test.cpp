/*
 * Checks how Presence keeps its in-memory switch, its success flag and desktop.json in step. The
 * first test goes through direct writes and two kinds of failure. The others run the write loop on
 * a second thread with a period of one hour, far longer than a test, so only its first cycle
 * matters. Promises and the before_write hook hold that cycle at a known point, which lets a test
 * place a switch or a stop against it without sleeping.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "channel_fixture.hpp"
#include "veskar/base/json.hpp"
#include "veskar/proposals/presence.hpp"

namespace veskar::testing {
namespace {

class PresenceTest : public ChannelTest {
 protected:
  std::string desktop() const { return state_ + "/desktop.json"; }
  bool file_accepts() {
    auto parsed = parse_json(slurp(desktop()));
    // An unreadable file also gives false below, so without this expectation it would pass for a
    // switch that is off.
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() && (*parsed)["accept_in_app"].get<bool>();
  }
};

TEST_F(PresenceTest, TheSwitchIsWrittenAtOnceAndKeptWhenTheWriteFails) {
  Presence presence("5.0.1", env_);
  EXPECT_TRUE(presence.accept_in_app());
  EXPECT_FALSE(presence.presence_ok());
  ASSERT_TRUE(presence.set_accept_in_app(false).ok());
  EXPECT_EQ(slurp(desktop()),
            "{\n  \"pid\": 77,\n  \"version\": \"5.0.1\",\n  \"accept_in_app\": false,\n"
            "  \"updated_at\": \"2026-01-10T00:00:00Z\"\n}\n");
  EXPECT_EQ(mode_of(desktop()), 0600u);
  EXPECT_EQ(mode_of(state_), 0700u);
  EXPECT_TRUE(presence.presence_ok());

  // No state directory: the flag keeps the outcome of the last write that
  // found one.
  ChannelEnv homeless = env_;
  homeless.state_dir = [] { return std::optional<std::string>(); };
  Presence without_home("5.0.1", homeless);
  EXPECT_EQ(without_home.write_presence().error(), "no home directory");
  EXPECT_FALSE(without_home.presence_ok());

  // A state directory that cannot be made: the error is the answer, the
  // switch keeps its new value and the old file stays.
  state_ = root_.file("blocker") + "/state";
  // A regular file stands where the parent folder should be, so state cannot be created beneath
  // it. The existing presence follows the new path because its state_dir lambda reads the member.
  put(root_.file("blocker"), "");
  auto failed = presence.set_accept_in_app(true);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix; the rest of the sentence is left open.
  EXPECT_EQ(failed.error().rfind("create " + state_ + ": ", 0), 0u) << failed.error();
  EXPECT_TRUE(presence.accept_in_app());
  EXPECT_FALSE(presence.presence_ok());
}

TEST_F(PresenceTest, EveryCycleReportsAFailedWrite) {
  std::promise<void> first_attempt;
  std::atomic<int> asked{0};
  env_.state_dir = [&]() -> std::optional<std::string> {
    // A promise can be set once only, and a second set_value throws, so later lookups skip it.
    if (asked++ == 0) first_attempt.set_value();
    return std::nullopt;
  };
  Presence presence("5.0.1", env_);
  ::testing::internal::CaptureStderr();
  std::thread loop([&] { presence.run(std::chrono::hours(1)); });
  first_attempt.get_future().wait();
  presence.stop();
  // The join comes before the captured text is read, so the loop can print nothing afterwards. It
  // also shows that stop ends the hour-long wait.
  loop.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "proposals: could not write presence: no home directory\n");
  EXPECT_FALSE(presence.presence_ok());
}

TEST_F(PresenceTest, TheLatestSwitchValueWinsOverAWriteInProgress) {
  Presence presence("5.0.1", env_);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  presence.before_write = [&] {
    // Only the first write is held. The setter's own write must pass the hook freely, or it would
    // wait on a promise already used.
    if (writes++ == 0) {
      entered.set_value();
      released.wait();
    }
  };
  std::thread loop([&] { presence.run(std::chrono::hours(1)); });
  entered.get_future().wait();  // the thread holds a write with the old value open
  Status switched;
  std::thread setter([&] { switched = presence.set_accept_in_app(false); });
  while (presence.accept_in_app()) std::this_thread::yield();
  // The loop above has seen the new value in memory, so the switch is known to have changed while
  // the old write was still held. Whichever write finishes last, the file must say false.
  release.set_value();
  setter.join();
  EXPECT_TRUE(switched.ok());
  EXPECT_FALSE(file_accepts());
  EXPECT_FALSE(presence.accept_in_app());
  presence.stop();
  loop.join();
}

TEST_F(PresenceTest, NoWriteLandsAfterTheStop) {
  Presence presence("5.0.1", env_);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  presence.before_write = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread loop([&] { presence.run(std::chrono::hours(1)); });
  entered.get_future().wait();
  std::thread stopper([&] { presence.stop(); });
  release.set_value();
  stopper.join();
  loop.join();
  EXPECT_FALSE(exists(desktop()));
  EXPECT_FALSE(presence.presence_ok());

  // Later switches are kept but write nothing.
  presence.before_write = nullptr;
  EXPECT_EQ(presence.set_accept_in_app(false).error(), "the program is exiting");
  EXPECT_FALSE(presence.accept_in_app());
  EXPECT_FALSE(exists(desktop()));
}

}  // namespace
}  // namespace veskar::testing
