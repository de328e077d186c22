// Terminal helpers: UTF-8 carried across reads, the output batching rules, the child's environment
// (locale rule), the integration file's name.
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/events.h"
#include "terminal/local_terminal.h"
#include "terminal/output_batcher.h"
#include "terminal/shell_integration.h"
#include "terminal/utf8_carry.h"
#include "util/text.h"

namespace zorvyn::terminal {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// Every way of cutting the stream into reads must give the same text as decoding it whole, with
// U+FFFD only where the bytes are ill-formed.
TEST(Utf8Carry, SplitReadsDecodeLikeTheWholeStream) {
  const std::vector<std::string> streams = {
      "plain ascii",         "euro \xE2\x82\xAC sign",        "four \xF0\x9F\x98\x80 bytes",
      "bad lead \xFF here",  "truncated \xE2\x82 then ascii", "surrogate \xED\xA0\x80 x",
      "overlong \xC0\xAF x", "stray \x80\x80 continuations",  "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9",
  };
  for (const auto& s : streams) {
    const std::string whole = util::utf8_lossy(s);
    for (std::size_t cut1 = 0; cut1 <= s.size(); ++cut1) {
      for (std::size_t cut2 = cut1; cut2 <= s.size(); ++cut2) {
        std::string carry;
        std::string out = decode_utf8_with_carry(carry, s.substr(0, cut1));
        out += decode_utf8_with_carry(carry, s.substr(cut1, cut2 - cut1));
        out += decode_utf8_with_carry(carry, s.substr(cut2));
        out += flush_utf8_carry(carry);
        ASSERT_EQ(out, whole) << s << " cut at " << cut1 << "," << cut2;
      }
    }
  }
}

TEST(Utf8Carry, IncompleteSequenceWaitsAndEndsAsReplacement) {
  std::string carry;
  EXPECT_EQ(decode_utf8_with_carry(carry, "a\xE2\x82"), "a");
  EXPECT_EQ(carry, "\xE2\x82");
  EXPECT_EQ(decode_utf8_with_carry(carry, "\xAC"), "\xE2\x82\xAC");
  EXPECT_TRUE(carry.empty());
  EXPECT_EQ(decode_utf8_with_carry(carry, "b\xF0\x9F"), "b");
  EXPECT_EQ(flush_utf8_carry(carry), kFffd);
  EXPECT_TRUE(carry.empty());
}

// The batcher with the clock in the test's hand; its events are collected from the sink.
class OutputBatcherTest : public ::testing::Test {
 protected:
  using Clock = OutputBatcher::Clock;
  using Sent = std::vector<std::string>;
  void SetUp() override {
    previous_ = runtime::set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      EXPECT_EQ(name, "terminal-output:t1");
      sent_.push_back(payload.get<std::string>());
    });
  }
  void TearDown() override { runtime::set_event_sink(std::move(previous_)); }
  Sent take() { return std::exchange(sent_, {}); }

  OutputBatcher out_{"terminal-output:t1"};
  runtime::EventSink previous_;
  Sent sent_;
};

TEST_F(OutputBatcherTest, QuietOutputAndEchoGoAtOnceABusyStreamOncePerWindow) {
  using namespace std::chrono_literals;
  const auto t0 = Clock::now();
  EXPECT_FALSE(out_.due_at());
  out_.add("first");
  out_.flush_if_due(t0);  // after a quiet spell: at once
  EXPECT_EQ(take(), Sent{"first"});
  out_.add("second");
  out_.flush_if_due(t0 + 1ms);  // within the window: waits
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(out_.due_at(), t0 + kOutputCoalesceWindow);
  out_.add(" third");
  out_.flush_if_due(t0 + kOutputCoalesceWindow);
  EXPECT_EQ(take(), Sent{"second third"});

  const auto t1 = t0 + kOutputCoalesceWindow;
  out_.input_written();
  out_.add("echo");
  out_.flush_if_due(t1 + 1ms);  // follows input: at once, though within the window
  EXPECT_EQ(take(), Sent{"echo"});
  out_.add("next");
  out_.flush_if_due(t1 + 2ms);  // the input was answered: batched again
  EXPECT_TRUE(sent_.empty());
  out_.add(std::string(kMaxOutputEventBytes, 'x'));
  EXPECT_TRUE(out_.full());
  out_.flush_if_due(t1 + 2ms);  // an event's worth: at once
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(take()[0].size(), kMaxOutputEventBytes + 4);
  EXPECT_FALSE(out_.due_at());
}

TEST_F(OutputBatcherTest, ACharacterCutBetweenReadsGoesOutWholeAndAMutedTerminalSendsNothing) {
  const auto t = Clock::now();
  out_.add("a\xE2\x82");
  out_.flush(t);
  out_.add("\xAC");
  out_.flush(t);
  out_.add("b\xF0\x9F");
  out_.flush(t);
  out_.flush_end(t);  // the stream ended inside a character
  EXPECT_EQ(take(), (Sent{"a", "\xE2\x82\xAC", "b", kFffd}));
  out_.add("dropped");
  out_.mute();
  out_.flush(t);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(out_.empty());
}

bool has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}
bool has_name(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& e : env)
    if (e.rfind(name + "=", 0) == 0) return true;
  return false;
}

TEST(LocalShellEnvironment, LocaleIsOnlyAFallbackAndLcAllIsNeverAdded) {
  struct Case {
    std::vector<std::string> own;
    bool en_us;
    std::vector<std::string> expect;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{"PATH=/bin"}, true, {"LANG=en_US.UTF-8", "LC_CTYPE=en_US.UTF-8"}, {"LC_ALL"}},
      {{"PATH=/bin"}, false, {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"}, {"LC_ALL"}},
      {{"LANG=de_DE.UTF-8"}, true, {"LANG=de_DE.UTF-8"}, {"LC_ALL", "LC_CTYPE"}},
      {{"LC_ALL=fr_FR.UTF-8"}, true, {"LC_ALL=fr_FR.UTF-8"}, {"LANG", "LC_CTYPE"}},
      {{"LC_CTYPE=C.UTF-8"}, true, {"LANG=en_US.UTF-8", "LC_CTYPE=C.UTF-8"}, {"LC_ALL"}},
  };
  for (const auto& c : cases) {
    const auto env = local_shell_environment(c.own, c.en_us);
    for (const auto& e : c.expect) EXPECT_TRUE(has(env, e)) << e;
    for (const auto& n : c.absent) EXPECT_FALSE(has_name(env, n)) << n;
    EXPECT_TRUE(has(env, "TERM=xterm-256color"));
    EXPECT_TRUE(has(env, "COLORTERM=truecolor"));
    EXPECT_TRUE(has(env, "TERM_PROGRAM=Zorvyn"));
  }
}

TEST(LocalShellEnvironment, OuterValuesAreReplacedNotDoubled) {
  const std::vector<std::string> own = {"TERM=dumb", "ZORVYN_SHELL_INTEGRATION=1", "HOME=/h"};
  const auto env = local_shell_environment(own, true);
  EXPECT_FALSE(has(env, "TERM=dumb"));
  EXPECT_FALSE(has_name(env, "ZORVYN_SHELL_INTEGRATION"));
  EXPECT_TRUE(has(env, "HOME=/h"));
}

TEST(LocalProgram, ConfiguredShellThenShellVariableThenBash) {
  ::setenv("SHELL", "/bin/zsh", 1);
  EXPECT_EQ(choose_local_program(std::string("/opt/my shell --flag")), "/opt/my shell --flag");
  EXPECT_EQ(choose_local_program(std::nullopt), "/bin/zsh");
  ::unsetenv("SHELL");
  EXPECT_EQ(choose_local_program(std::nullopt), "/bin/bash");
}

TEST(ShellIntegration, FileNameNeverCarriesTheId) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/test", 1);
  for (const char* id : {"../../etc/passwd", "a/b", "tab 1", ""}) {
    const auto p = shell_integration_path(id);
    EXPECT_EQ(p.parent_path(), "/run/user/test/zorvyn") << id;
    const auto name = p.filename().string();
    EXPECT_EQ(name.size(), 26u) << name;
    EXPECT_EQ(name.find_first_not_of("bashrc-0123456789abcdef.s"), std::string::npos) << name;
  }
  EXPECT_NE(shell_integration_path("a"), shell_integration_path("b"));
  const auto script = shell_integration_script();
  // The guard runs before anything else, so a second sourcing does nothing.
  EXPECT_LT(script.find("= \"1\" ] && return"), script.find("export ZORVYN_SHELL_INTEGRATION=1"));
  EXPECT_NE(script.find("\\033]7;file://"), std::string::npos);
}

}  // namespace
}  // namespace zorvyn::terminal
