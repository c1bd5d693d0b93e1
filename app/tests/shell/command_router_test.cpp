// The command router through the real bridge: a page of the real window calls
// commands with window.veskar.invoke.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veskar/shell/app_commands.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;

// The page's side: every call settles as {ok, kind, value} or {ok:false, error}.
constexpr const char* kInvoke = R"JS(
  const invoke = (cmd, args) => window.veskar.invoke(cmd, args).then(
      v => v instanceof ArrayBuffer ? {ok: true, kind: 'bytes', size: v.byteLength, head: Array.from(new Uint8Array(v, 0, Math.min(8, v.byteLength)))}
                                    : {ok: true, kind: 'json', text: JSON.stringify(v === undefined ? null : v)},
      e => ({ok: false, error: e && e.message !== undefined ? e.message : String(e)}));
)JS";

// A function-local static, so the entries outlive the test that caused them; a test that compares
// the list clears it first. The test_slow and test_second handlers append to it.
std::vector<std::string>& events() {
  static std::vector<std::string> seen;
  return seen;
}

// The context is static because it is built once for the whole process and must outlive the window
// opened on it. Each call goes through ShellWindow::open, but the test commands are added only on
// the first.
ShellWindow& shell() {
  static const AppContext context = *build_app_context();
  ShellWindow& window = ShellWindow::open(context);
  // A static's initialiser runs once, so the rows below are not added a second time when the next
  // test asks for the window.
  static bool added = [&] {
    // args.bytes gives a view, so the answer copies the bytes into a string of its own before the
    // reader behind the view goes away.
    window.router.add({"test_echo_bytes", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                         Result<std::string_view> data = args.bytes("data");
                         if (!data) return fail(data.error());
                         return CommandAnswer{RawBytes{std::string(*data)}};
                       }});
    // One Task row with three outcomes: a missing or wrong text fails in the reader, the word
    // "refuse" fails in the handler, and other text is answered with a suffix.
    window.router.add({"test_task_text", CommandRuns::Task, [](const ArgReader& args) -> Result<CommandAnswer> {
                         Result<std::string> text = args.text("text");
                         if (!text) return fail(text.error());
                         if (*text == "refuse") return fail("refused on purpose");
                         return CommandAnswer{OrderedJson(*text + " from a task")};
                       }});
    window.router.add({"test_slow", CommandRuns::Main, [](const ArgReader&) -> Result<CommandAnswer> {
                         events().push_back("slow started");
                         // Work the event loop cannot interleave with: a
                         // second call must not start before this answers.
                         volatile uint64_t sum = 0;
                         // sum is volatile so that the loop is really carried out; without that it
                         // could be removed, and the handler would finish at once.
                         for (uint64_t i = 0; i < 5'000'000; ++i) sum = sum + i;
                         events().push_back("slow finished");
                         return CommandAnswer{OrderedJson("slow")};
                       }});
    window.router.add({"test_second", CommandRuns::Main, [](const ArgReader&) -> Result<CommandAnswer> {
                         events().push_back("second started");
                         return CommandAnswer{OrderedJson("second")};
                       }});
    // The exception leaves the handler uncaught on purpose, so whatever runs the handler has to
    // turn it into an answer.
    window.router.add({"test_throw", CommandRuns::Main, [](const ArgReader&) -> Result<CommandAnswer> {
                         throw std::runtime_error("the handler broke");
                       }});
    return true;
  }();
  (void)added;
  return window;
}

// Runs body as page script with the invoke helper in front of it. A refused command still counts
// as success here, because the helper settles it as {ok: false, error}; only a failure of the
// script itself is recorded as a test failure, and then null is returned.
Json call(const std::string& body) {
  Result<Json> result = shell().call(std::string(kInvoke) + body);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : Json();
}

// The name goes through Json so that quotes, spaces and control characters reach the page inside
// one string literal. args_js is pasted in as a script expression instead, which lets a test pass
// undefined or other values JSON cannot express.
Json invoke(const std::string& cmd, const std::string& args_js) {
  return call("return await invoke(" + Json(cmd).dump() + ", " + args_js + ");");
}

// A missing "ok" is read as true and so fails the check: only an explicit refusal counts as an
// error.
std::string error_of(const Json& settled) {
  EXPECT_EQ(settled.value("ok", true), false) << settled.dump();
  return settled.value("error", std::string());
}

TEST(CommandRouter, MatchesNamesExactlyAndAnswersUnknownOnesNotFound) {
  // The first two are near misses of set_unsaved_state, one by letter case and one by a trailing
  // space, so a match that folds case or trims would run the command instead of refusing it.
  struct Case {
    const char* name;
  } cases[] = {{"Set_unsaved_state"}, {"set_unsaved_state "}, {""}, {"read_file_bytes"}};
  for (const Case& c : cases)
    EXPECT_EQ(error_of(invoke(c.name, "{}")), std::string("Command ") + c.name + " not found") << c.name;
  // The whole name is matched, not the part before a NUL (which would run
  // set_unsaved_state); the sentence shows the NUL as U+FFFD, since the
  // page's error message cannot carry it.
  unsaved_state() = false;
  // The length is given because a string built from the literal alone would stop at the NUL: 17
  // characters of name, the NUL and the x make 19.
  EXPECT_EQ(error_of(invoke(std::string("set_unsaved_state\0x", 19), "{unsaved: true}")),
            "Command set_unsaved_state\xEF\xBF\xBDx not found");
  // The argument sent was valid, so a match on the part before the NUL would have set the flag to
  // true.
  EXPECT_FALSE(unsaved_state());
}

// The flag is cleared first and read again after all the bad calls, so a handler that ran with a
// default or converted value would show up, not just a wrong error text.
TEST(CommandRouter, SetUnsavedStateDecodesItsArgumentBeforeRunning) {
  unsaved_state() = false;
  EXPECT_EQ(error_of(invoke("set_unsaved_state", "{}")),
            "invalid args `unsaved` for command `set_unsaved_state`: command set_unsaved_state missing required key "
            "unsaved");
  // Each value is present but of the wrong type. Null is reported as a wrong type and not as a
  // missing key, and 1 is not taken for true.
  struct Case {
    const char* args;
    const char* reason;
  } wrong[] = {{"{unsaved: 'yes'}", "invalid type: string \"yes\", expected a boolean"},
               {"{unsaved: null}", "invalid type: null, expected a boolean"},
               {"{unsaved: 1}", "invalid type: integer `1`, expected a boolean"},
               {"{unsaved: [true]}", "invalid type: sequence, expected a boolean"}};
  for (const Case& c : wrong)
    EXPECT_EQ(error_of(invoke("set_unsaved_state", c.args)),
              std::string("invalid args `unsaved` for command `set_unsaved_state`: ") + c.reason)
        << c.args;
  EXPECT_FALSE(unsaved_state());

  // Extra keys are ignored.
  Json set = invoke("set_unsaved_state", "{unsaved: true, other: 'ignored'}");
  // The helper turns both undefined and null into the text "null", so this shows only that the
  // command answers without a value.
  EXPECT_EQ(set.value("text", ""), "null") << set.dump();
  EXPECT_TRUE(unsaved_state());
  // Clears the flag again, which also shows that the command can switch it both ways.
  invoke("set_unsaved_state", "{unsaved: false}");
  EXPECT_FALSE(unsaved_state());
}

// Only the types of the flags are checked, not their values, so the result does not depend on
// which keys existed. The command runs three times in a row, so it must also succeed when an
// earlier run has already done the removing.
TEST(CommandRouter, RemoveSigningKeysTakesAnyObjectAndAnswersItsFlagsInOrder) {
  for (const char* args : {"{}", "{unexpected: [1, 2]}", "undefined"}) {
    Json answer = invoke("remove_signing_keys", args);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    // The helper delivers the answer as JSON text, which has to be parsed before its members can
    // be looked at.
    Result<Json, JsonError> parsed = parse_json(answer.value("text", ""));
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed->is_object());
    EXPECT_EQ(parsed->size(), 3u);
    EXPECT_TRUE((*parsed)["seal_key_removed"].is_boolean());
    EXPECT_TRUE((*parsed)["pades_key_removed"].is_boolean());
    EXPECT_TRUE((*parsed)["files_removed"].is_boolean());
    // Order is judged on the raw text, since a parsed object need not keep it. Sorted by name, the
    // text would begin with files_removed; rfind from position 0 matches only at the very start.
    EXPECT_EQ(answer.value("text", "").rfind("{\"seal_key_removed\":", 0), 0u) << answer.dump();
  }
}

// The page does the comparing and returns one short string, so a failure names the first
// difference. The pattern marks every 4093rd byte, for example 3 at index 0 and 238 at index 4093
// (28654 & 255), and the last byte is 201, so shifted or cut data differs. The damaged arguments
// are posted straight to the message handler, past window.veskar.invoke. Each is broken in its own
// way: in 'AB==' the digits and padding look right, but B is 000001 and its low four bits belong
// to no byte.
TEST(CommandRouter, RawBytesCrossAsAnArrayBufferUnchanged) {
  // 100 MB each way, checked byte for byte in the page.
  Json big = call(R"JS(
    const size = 100 * 1024 * 1024;
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i += 4093) data[i] = (i * 7 + 3) & 255;
    data[size - 1] = 201;
    // Both ways through the web extension's byte channel, never as text.
    const handler = window.webkit.messageHandlers.veskar;
    const post = handler.postMessage, own = Object.hasOwn(handler, 'postMessage');
    let sentAs, answeredAs;
    // Only this test's calls: the interface in the page makes its own.
    handler.postMessage = function (message) {
      if (message.cmd !== 'test_echo_bytes') return post.call(this, message);
      sentAs = typeof message.bytes.data;
      return post.call(this, message).then(a => { answeredAs = a[0]; return a; });
    };
    const back = await window.veskar.invoke('test_echo_bytes', {data});
    if (own) handler.postMessage = post; else delete handler.postMessage;
    if (window.__veskarBytes !== undefined) return 'the channel is left to the page';
    if (sentAs !== 'number' || answeredAs !== 'm') return 'sent as ' + sentAs + ', answered as ' + answeredAs;
    if (!(back instanceof ArrayBuffer)) return 'not an ArrayBuffer';
    if (back.byteLength !== size) return 'length ' + back.byteLength;
    const view = new Uint8Array(back);
    for (let i = 0; i < size; ++i) if (view[i] !== data[i]) return 'differs at ' + i;
    // Every padding case of the transport, with every byte value.
    for (const n of [0, 1, 2, 3, 256]) {
      const small = Uint8Array.from({length: n}, (_, i) => 255 - i);
      const echoed = new Uint8Array(await window.veskar.invoke('test_echo_bytes', {data: small}));
      if (echoed.length !== n || echoed.some((v, i) => v !== small[i])) return 'differs at size ' + n;
    }
    return 'identical';)JS");
  EXPECT_EQ(big, "identical");

  // A damaged byte argument is refused, never decoded into other bytes.
  for (const char* damaged : {"'AAA'", "'AA=A'", "'A==='", "'AB=='", "'AAA*'", "true"})
    EXPECT_EQ(error_of(call(std::string("return await window.webkit.messageHandlers.veskar.postMessage("
                                        "{cmd: 'test_echo_bytes', args: '{}', bytes: {data: ") +
                            damaged + "}}).then(() => ({ok: true}), e => ({ok: false, error: e.message}));")),
              "invalid command message: byte argument `data` is not base64")
        << damaged;
  // A number names a buffer sent through the channel; none was.
  for (const char* unsent : {"7", "-1", "1.5"})
    EXPECT_EQ(error_of(call(std::string("return await window.webkit.messageHandlers.veskar.postMessage("
                                        "{cmd: 'test_echo_bytes', args: '{}', bytes: {data: ") +
                            unsent + "}}).then(() => ({ok: true}), e => ({ok: false, error: e.message}));")),
              "invalid command message: byte argument `data` did not arrive")
        << unsent;

  // A plain array of numbers is accepted as bytes too. The helper's head holds up to eight bytes
  // of the answer, so here it shows the whole of it.
  Json numbers = invoke("test_echo_bytes", "{data: [0, 255, 7]}");
  EXPECT_EQ(numbers.value("kind", ""), "bytes");
  EXPECT_EQ(numbers["head"], Json::parse("[0,255,7]"));

  // Numbers that are not whole or lie outside 0 to 255 are an invalid value; anything that is not
  // a number is an invalid type. In [1, 256] the first element is fine and the error names the
  // second. No value is wrapped, rounded or converted to fit.
  struct Case {
    const char* data;
    const char* reason;
  } refused[] = {{"[1, 256]", "invalid value: 256, expected a byte (0 to 255)"},
                 {"[-1]", "invalid value: -1, expected a byte (0 to 255)"},
                 {"[1.5]", "invalid value: 1.5, expected a byte (0 to 255)"},
                 {"['1']", "invalid type: string \"1\", expected a byte (0 to 255)"},
                 {"'bytes'", "invalid type: string \"bytes\", expected a sequence of bytes"}};
  for (const Case& c : refused)
    EXPECT_EQ(error_of(invoke("test_echo_bytes", std::string("{data: ") + c.data + "}")),
              std::string("invalid args `data` for command `test_echo_bytes`: ") + c.reason)
        << c.data;
}

// Uses ArgReader directly, without the window. The views are only collected during the reads and
// compared after the last one, since comparing each at once would miss bytes that move later.
TEST(CommandRouter, ByteViewsStayReadableWhileTheReaderLives) {
  // Byte arguments are handed to a command as views: those decoded from
  // arrays of numbers live in the reader, and every one must still read its
  // own bytes after many later reads (short ones included, whose bytes a
  // moved string would take along).
  CommandArgs args;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    Json numbers = Json::array();
    // Array i has i + 1 bytes counting up from i * 31, modulo 256: for i = 9 they are 23 to 32.
    // Lengths and first bytes all differ, so a view that reads another array's bytes cannot pass.
    for (int b = 0; b <= i; ++b) numbers.push_back(static_cast<uint64_t>((i * 31 + b) & 255));
    args.object["k" + std::to_string(i)] = numbers;
    std::string bytes;
    for (const Json& n : numbers) bytes.push_back(static_cast<char>(n.get<uint64_t>()));
    expected.push_back(bytes);
  }
  // This argument arrives as ready bytes and not as an array of numbers, so it takes the reader's
  // other source.
  args.bytes["buffer"] = std::string(70000, '\x5a');
  ArgReader reader("test_views", args);
  std::vector<std::string_view> views;
  for (int i = 0; i < 40; ++i) {
    Result<std::optional<std::string_view>> read = reader.optional_bytes("k" + std::to_string(i));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    views.push_back(**read);
  }
  Result<std::string_view> buffer = reader.bytes("buffer");
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(*buffer, std::string(70000, '\x5a'));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(views[i], expected[i]) << i;
  // For an optional argument a missing key is a success without a value, not an error.
  Result<std::optional<std::string_view>> absent = reader.optional_bytes("absent");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

// Covers a value, a refusal by the handler and a refusal by the argument reader, all from a Task
// command. The inner quotes in the first expectation are there because the helper answers with
// JSON text.
TEST(CommandRouter, TaskAnswersArePostedBackToThePage) {
  EXPECT_EQ(invoke("test_task_text", "{text: 'hello'}").value("text", ""), "\"hello from a task\"");
  EXPECT_EQ(error_of(invoke("test_task_text", "{text: 'refuse'}")), "refused on purpose");
  EXPECT_EQ(error_of(invoke("test_task_text", "{}")),
            "invalid args `text` for command `test_task_text`: command test_task_text missing required key text");
}

TEST(CommandRouter, ASecondCallWaitsUntilAMainCallHasAnswered) {
  // Entries from earlier calls would otherwise stand before the three expected below.
  events().clear();
  Json order = call(R"JS(
    const settled = [];
    const first = invoke('test_slow', {}).then(() => settled.push('slow'));
    const second = invoke('test_second', {}).then(() => settled.push('second'));
    await Promise.all([first, second]);
    return settled;)JS");
  EXPECT_EQ(order, Json::parse(R"(["slow","second"])"));
  // The order in which the page's promises settle could be right even if the handlers overlapped;
  // this list shows that the second handler started only after the first had finished.
  EXPECT_EQ(events(), (std::vector<std::string>{"slow started", "slow finished", "second started"}));
}

// A task that has answered has ended, thread and all, once its router is
// gone: a thread still ending while the process exits races the libraries'
// exit cleanup.
TEST(CommandRouter, ATaskThatAnsweredHasEndedOnceItsRouterIsGone) {
  // The use count serves as the probe: every live copy of the handler adds to it, whether the
  // router or a task's thread holds that copy.
  auto held = std::make_shared<int>(0);  // owned by the row, so by its task
  auto router = std::make_unique<CommandRouter>();
  router->add({"test_held", CommandRuns::Task,
               [held](const ArgReader&) -> Result<CommandAnswer> { return CommandAnswer{OrderedJson("done")}; }});
  std::promise<CommandAnswer> answered;
  ASSERT_TRUE(router->dispatch("test_held", CommandArgs{}, [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
  // Blocks until the task has answered. The responder refers to the local promise, so the test
  // must not go on to its end before this.
  const CommandAnswer result = answered.get_future().get();
  const auto* answer = std::get_if<OrderedJson>(&result);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer, "done");
  router.reset();
  // Back at 1, only the test's own pointer is left: the row went with the router, and the task's
  // thread gave up its copy too.
  EXPECT_EQ(held.use_count(), 1) << "the task's thread still held its row";
}

// A task still working may wait on the main loop, which has stopped when the
// program's router goes (a dialog's choice): the router goes without it.
TEST(CommandRouter, ARouterGoesWithoutWaitingForATaskStillWorking) {
  std::promise<void> started;
  std::promise<void> release;
  // A shared_future can be copied into the handler, where a plain future could only be moved. The
  // handler's own copy also stays valid however long the task runs.
  std::shared_future<void> released = release.get_future().share();
  auto router = std::make_unique<CommandRouter>();
  router->add({"test_waiting", CommandRuns::Task, [&started, released](const ArgReader&) -> Result<CommandAnswer> {
                 started.set_value();
                 released.wait();
                 return CommandAnswer{OrderedJson("late")};
               }});
  std::promise<CommandAnswer> answered;
  ASSERT_TRUE(
      router->dispatch("test_waiting", CommandArgs{}, [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
  // Makes sure the task is inside its handler before the router goes; otherwise the router might
  // be destroyed before there was a working task to leave behind.
  started.get_future().wait();
  router.reset();  // would never return if it waited for the task
  release.set_value();
  // The answer still arrives although the router is gone. Waiting for it also keeps the local
  // promises alive until the task has finished with them.
  const CommandAnswer result = answered.get_future().get();
  const auto* answer = std::get_if<OrderedJson>(&result);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer, "late");
}

// At exit the router waits for every working task (what it was given, and
// the engine's process-wide values, die next); a task parked on the main
// loop, which has stopped, is left, and no task can park from then on.
TEST(CommandRouter, FinishingWaitsForWorkingTasksButNotForOneParkedOnTheLoop) {
  // Held by shared_ptr in each handler, because the parked task goes on using it after the router
  // is gone. working_ended is atomic since one thread writes it while another may read it.
  struct Shared {
    std::promise<void> working_started, parked_started;
    std::promise<void> release_working, release_parked, parked_done;
    std::atomic<bool> working_ended{false};
    // Empty until the late task has run, so a task that never ran is not mistaken for one that was
    // refused.
    std::optional<bool> late_park;
  };
  auto shared = std::make_shared<Shared>();
  std::shared_future<void> working_released = shared->release_working.get_future().share();
  std::shared_future<void> parked_released = shared->release_parked.get_future().share();
  auto router = std::make_unique<CommandRouter>();
  router->add(
      {"test_working", CommandRuns::Task, [shared, working_released](const ArgReader&) -> Result<CommandAnswer> {
         shared->working_started.set_value();
         working_released.wait();
         shared->working_ended = true;
         return CommandAnswer{OrderedJson()};
       }});
  router->add({"test_parked", CommandRuns::Task, [shared, parked_released](const ArgReader&) -> Result<CommandAnswer> {
                 EXPECT_TRUE(park_task_on_main_loop());
                 shared->parked_started.set_value();
                 parked_released.wait();
                 // Unparks before reporting that it is done, so the test cannot end while this
                 // task still counts as parked.
                 unpark_task();
                 shared->parked_done.set_value();
                 return CommandAnswer{OrderedJson()};
               }});
  router->add({"test_late", CommandRuns::Task, [shared](const ArgReader&) -> Result<CommandAnswer> {
                 shared->late_park = park_task_on_main_loop();
                 return CommandAnswer{OrderedJson()};
               }});
  auto ignore = [](CommandAnswer) {};
  ASSERT_TRUE(router->dispatch("test_parked", CommandArgs{}, ignore));
  ASSERT_TRUE(router->dispatch("test_working", CommandArgs{}, ignore));
  // parked_started is set only after the task has parked. Without this wait, finish_tasks could
  // find it not yet parked and wait for a release that comes only at the end of the test.
  shared->parked_started.get_future().wait();
  shared->working_started.get_future().wait();

  std::atomic<bool> ended_when_finished{false};
  // Finishing runs on its own thread because it blocks until the working task ends, and that task
  // ends only once this thread releases it.
  std::thread finishing([&] {
    router->finish_tasks();  // would never return if it waited for the parked task
    // Read directly after finish_tasks returns, before the join, so that it records the state at
    // that moment and not a later one.
    ended_when_finished = shared->working_ended.load();
  });
  shared->release_working.set_value();
  finishing.join();
  EXPECT_TRUE(ended_when_finished) << "finishing returned while a task still worked";

  // A task that would wait on the stopped loop is told not to.
  ASSERT_TRUE(router->dispatch("test_late", CommandArgs{}, ignore));
  // Waits for the late task, so late_park can be read below without a lock. The parked task is
  // still blocked and again does not hold this up.
  router->finish_tasks();
  EXPECT_EQ(shared->late_park, std::optional<bool>(false));

  // The router goes while the parked task is still blocked. Only then is that task released, and
  // the test waits for it so that it does not run on into the next test.
  router.reset();
  std::future<void> parked_done = shared->parked_done.get_future();
  shared->release_parked.set_value();
  parked_done.wait();
}

// The text of the exception becomes the page's error after a fixed prefix. The checks that follow
// show that the window is still visible and that the same router still answers a Task command.
TEST(CommandRouter, AThrowingHandlerIsAnsweredAsAnInternalErrorAndTheWindowStays) {
  EXPECT_EQ(error_of(invoke("test_throw", "{}")), "internal error: the handler broke");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell().window)));
  EXPECT_EQ(invoke("test_task_text", "{text: 'still'}").value("text", ""), "\"still from a task\"");
}

}  // namespace
}  // namespace veskar
