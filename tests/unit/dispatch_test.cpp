// Where and in which order command bodies run, and that every call is answered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "runtime/runtime.h"

namespace zorvyn::app {
namespace {

using namespace std::chrono_literals;

// Registers small command bodies on a dispatcher, calls them through a headless host and checks
// which threads they run on, what order they keep and how their failures are worded. Most bodies
// report through their own answer or through locals captured by reference, so a test has to wait
// for its futures before it reads those locals. The fixture gives each test a fresh dispatcher on
// the shared runtime, and its destructor checks that no call was answered twice. The tests at the
// end use the blocking helpers directly, without a dispatcher.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : dispatcher_(runtime::shared_runtime()), host_(dispatcher_) {}
  ~Dispatch() override { EXPECT_EQ(host_.extra_answers(), 0u); }

  // Must stay before host_: the host is built from it and, members being destroyed in reverse
  // order, goes away first.
  Dispatcher dispatcher_;
  HeadlessHost host_;
};

// What a body throws becomes an error answer that begins with the command's name. Exceptions
// derived from std::exception add their what() text, while another type, such as the int 42, has
// none and reads "unknown exception".
TEST_F(Dispatch, ThrowingBodyAnswersPanickedSyncAndAsync) {
  dispatcher_.add({"config_load", CommandKind::Sync,
                   [](const Args&) -> Result<Json> { throw std::runtime_error("boom"); }});
  dispatcher_.add({"git_status", CommandKind::Async,
                   [](const Args&) -> Result<Json> { throw std::out_of_range("index 7"); }});
  dispatcher_.add({"git_log", CommandKind::Async, [](const Args&) -> Result<Json> { throw 42; }});
  dispatcher_.add({"config_read_raw", CommandKind::Sync, [](const Args& a) -> Result<Json> {
                     return a.raw().at("missing");  // a library exception escaping a body
                   }});
  EXPECT_EQ(host_.call("config_load", {}).error(), "config_load task panicked: boom");
  EXPECT_EQ(host_.call("git_status", {}).error(), "git_status task panicked: index 7");
  EXPECT_EQ(host_.call("git_log", {}).error(), "git_log task panicked: unknown exception");
  // Passes an object on purpose: looking up a key in a null value would be a type error with
  // another number. Only the start is compared, leaving the rest of the wording to the library.
  EXPECT_TRUE(host_.call("config_read_raw", Json::object())
                  .error()
                  .starts_with("config_read_raw task panicked: [json.exception.out_of_range.403]"));
  // The queue that ran the throwing body keeps serving.
  dispatcher_.add({"config_save", CommandKind::Sync, [](const Args&) -> Result<Json> { return 1; }});
  // `body` is the answer as JSON text, so the integer 1 arrives as "1".
  EXPECT_EQ(host_.call("config_save", {}).body, "1");
}

TEST_F(Dispatch, BodiesRunOffTheCallersThreadAndOffTheRuntimeWorkers) {
  // Runs inside the call and sends back what it sees of its own thread, so the test needs no
  // shared state.
  auto where = [](const Args&) -> Result<Json> {
    return Json{{"pool", runtime::BlockingPool::on_pool_thread()},
                {"worker", runtime::Runtime::on_worker_thread()}};
  };
  dispatcher_.add({"config_load", CommandKind::Sync, where});
  // The last field names the argument whose value selects the queue, here one queue per sessionId.
  dispatcher_.add({"terminal_input", CommandKind::Sync, where, "sessionId"});
  dispatcher_.add({"git_status", CommandKind::Async, where});
  const Json expected = {{"pool", true}, {"worker", false}};
  EXPECT_EQ(host_.call("config_load", {}).value(), expected);
  EXPECT_EQ(host_.call("terminal_input", {{"sessionId", "a"}}).value(), expected);
  EXPECT_EQ(host_.call("git_status", {}).value(), expected);
}

// Of 400 calls each session gets 100, for instance 0, 4, 8 up to 396 for "a". They are sent from
// one thread, so arrival order is the order of n, and each session's list must come out sorted.
TEST_F(Dispatch, SyncCallsKeepArrivalOrderPerResource) {
  std::mutex m;
  std::map<std::string, std::vector<int>> seen;
  std::atomic<int> shared_running{0};
  std::atomic<int> shared_overlaps{0};
  dispatcher_.add({"terminal_input", CommandKind::Sync,
                   [&](const Args& a) -> Result<Json> {
                     // The pause comes before the lock, so bodies of different sessions can
                     // overlap and a wrong order has time to show.
                     std::this_thread::sleep_for(std::chrono::microseconds(50));
                     // Needed because sessions run side by side and insert into the same map.
                     std::lock_guard lock(m);
                     seen[a.raw()["sessionId"].get<std::string>()].push_back(a.raw()["n"].get<int>());
                     return Json();
                   },
                   "sessionId"});
  // Commands without a resource share one queue: never two at once.
  auto exclusive = [&](const Args&) -> Result<Json> {
    // fetch_add returns the count before this call; anything but 0 means another body was still
    // inside.
    if (shared_running.fetch_add(1) != 0) ++shared_overlaps;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    shared_running.fetch_sub(1);
    return Json();
  };
  dispatcher_.add({"config_load", CommandKind::Sync, exclusive});
  // Registered under a second name with the same body, so the check covers exclusion between
  // commands and not just within one.
  dispatcher_.add({"config_read_raw", CommandKind::Sync, exclusive});

  std::vector<std::future<Answer>> answers;
  const std::vector<std::string> sessions = {"a", "b", "c", "d"};
  for (int n = 0; n < 400; ++n) {
    answers.push_back(host_.dispatch("terminal_input", {{"sessionId", sessions[n % 4]}, {"n", n}}));
    answers.push_back(host_.dispatch(n % 2 ? "config_load" : "config_read_raw", {}));
  }
  // The time limit turns a lost answer into a failure instead of a hang. Once all are ready,
  // `seen` can be read without the lock.
  for (auto& f : answers) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(shared_overlaps.load(), 0);
  for (const auto& s : sessions) {
    const auto& v = seen[s];
    ASSERT_EQ(v.size(), 100u);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << s;
  }
}

TEST_F(Dispatch, OneStalledResourceDoesNotHoldOthers) {
  // Session "a" waits for session "b" and the async call: a single serial thread would deadlock.
  std::promise<void> b_ran, async_ran;
  auto b_done = b_ran.get_future().share();
  auto async_done = async_ran.get_future().share();
  dispatcher_.add({"terminal_input", CommandKind::Sync,
                   [&](const Args& a) -> Result<Json> {
                     if (a.raw()["sessionId"] == "b") {
                       b_ran.set_value();
                       return Json("b");
                     }
                     // Both waits are bounded: if "b" or the async call were stuck behind "a", the
                     // answer would be false after the limit and not a deadlock.
                     const bool ok = b_done.wait_for(10s) == std::future_status::ready &&
                                     async_done.wait_for(10s) == std::future_status::ready;
                     return Json(ok);
                   },
                   "sessionId"});
  dispatcher_.add({"git_status", CommandKind::Async, [&](const Args&) -> Result<Json> {
                     async_ran.set_value();
                     return Json();
                   }});
  // Order matters: "a" goes first, so that on a shared queue "b" would have to wait behind it.
  auto a = host_.dispatch("terminal_input", {{"sessionId", "a"}});
  auto b = host_.dispatch("terminal_input", {{"sessionId", "b"}});
  auto g = host_.dispatch("git_status", {});
  EXPECT_EQ(a.get().body, "true");
  EXPECT_EQ(b.get().body, "\"b\"");
  EXPECT_TRUE(g.get().ok);
}

TEST_F(Dispatch, TenThousandConcurrentAsyncCallsAllComplete) {
  std::atomic<int> ran{0};
  dispatcher_.add({"notes_read", CommandKind::Async, [&](const Args& a) -> Result<Json> {
                     ++ran;
                     auto n = a.get<std::uint32_t>("n");
                     if (!n) return std::unexpected(n.error());
                     // True for 0, 1000 up to 9000, so ten calls of the 10000 sleep.
                     if (*n % 1000 == 0) std::this_thread::sleep_for(1ms);  // a few slow ones
                     return Json(*n);
                   }});
  constexpr int kCalls = 10000;
  std::vector<std::future<Answer>> answers;
  answers.reserve(kCalls);
  // From several threads at once, as the GTK loop, timers and MCP clients would.
  std::vector<std::thread> callers;
  std::mutex m;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      // Thread t takes t, t + 4, t + 8 and so on; together the four send each number exactly once.
      for (int n = t; n < kCalls; n += 4) {
        auto f = host_.dispatch("notes_read", {{"n", n}});
        // Guards only the vector. The dispatch above stays outside the lock, so the calls really
        // do arrive concurrently.
        std::lock_guard lock(m);
        answers.push_back(std::move(f));
      }
    });
  for (auto& c : callers) c.join();
  std::int64_t sum = 0;
  for (auto& f : answers) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const Answer a = f.get();
    ASSERT_TRUE(a.ok) << a.body;
    sum += a.value().get<std::int64_t>();
  }
  EXPECT_EQ(ran.load(), kCalls);
  // The futures are stored in no fixed order, so a sum is compared: 10000 * 9999 / 2 = 49995000. A
  // missing or doubled number would normally change it, and `ran` checks the count separately.
  EXPECT_EQ(sum, std::int64_t{kCalls} * (kCalls - 1) / 2);
}

TEST_F(Dispatch, ResultsWithInvalidUtf8AndHugePayloadsAreAnswered) {
  dispatcher_.add({"transfer_read_text_file", CommandKind::Sync, [](const Args&) -> Result<Json> {
                     return Json{{"name", std::string("caf\xe9.txt")}};
                   }});
  dispatcher_.add({"transfer_delete_item", CommandKind::Sync, [](const Args&) -> Result<Json> {
                     return fail(std::string("delete /tmp/\xff\xfe: No such file"));
                   }});
  dispatcher_.add({"transfer_write_text_file", CommandKind::Sync, [](const Args& a) -> Result<Json> {
                     auto content = a.get<std::string>("content");
                     if (!content) return std::unexpected(content.error());
                     return Json(content->size());
                   }});
  // The lone byte e9 is not valid UTF-8 and is replaced by U+FFFD, which is the three bytes ef bf
  // bd.
  EXPECT_EQ(host_.call("transfer_read_text_file", {}).body, "{\"name\":\"caf\xef\xbf\xbd.txt\"}");
  // Error texts get the same treatment, one replacement for each bad byte: ff and fe give two.
  EXPECT_EQ(host_.call("transfer_delete_item", {}).error(),
            "delete /tmp/\xef\xbf\xbd\xef\xbf\xbd: No such file");
  // 64 << 20 is 67108864 bytes. The body answers with the length alone, so a cut-off argument
  // would show up as a smaller number.
  const std::size_t huge = 64u << 20;
  EXPECT_EQ(host_.call("transfer_write_text_file", {{"content", std::string(huge, 'x')}}).body,
            std::to_string(huge));
}

TEST_F(Dispatch, DestroyingADispatcherWaitsForItsCalls) {
  std::atomic<bool> finished{false};
  std::future<Answer> answer;
  {
    // Declared before the host and so destroyed after it. At the closing brace the body is
    // normally still asleep, and without a wait in the destructor `finished` would be false below.
    Dispatcher local(runtime::shared_runtime());
    local.add({"git_status", CommandKind::Async, [&](const Args&) -> Result<Json> {
                 std::this_thread::sleep_for(50ms);
                 finished = true;
                 return Json();
               }});
    HeadlessHost host(local);
    answer = host.dispatch("git_status", {});
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(answer.get().ok);
}

// A plain value comes back wrapped in a result, whereas a body that already returns a Result is
// passed on without nesting, its error text unchanged. Only a throw adds the operation's name.
TEST(RunBlocking, NamesTheOperationWhenItsWorkThrows) {
  auto panicked = runtime::run_blocking("download", []() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().message, "download task panicked: disk gone");
  auto value = runtime::run_blocking("sum", [] { return runtime::BlockingPool::on_pool_thread(); });
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value);  // the work ran on the blocking pool, not on the caller's thread
  auto passthrough = runtime::run_blocking("list", []() -> Result<int> { return fail("no such folder"); });
  EXPECT_EQ(passthrough.error().message, "no such folder");
  EXPECT_TRUE(runtime::run_blocking("touch", [] {}));

  // Carries the result out of the callback, which holds it by reference; the get() below waits
  // until the callback has set it.
  std::promise<Result<void>> then;
  runtime::run_blocking_then(
      "upload", [] { throw std::logic_error("bad part"); },
      [&](Result<void> r) { then.set_value(std::move(r)); });
  EXPECT_EQ(then.get_future().get().error().message, "upload task panicked: bad part");
}

}  // namespace
}  // namespace zorvyn::app
