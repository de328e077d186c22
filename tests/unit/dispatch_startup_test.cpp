// Start-up: mode choice, the desktop start-up failures (exit 101), menu-event forwarding and the
// signal policy children inherit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/headless_host.h"
#include "app/menu_events.h"
#include "app/startup.h"
#include "platform/child_signals.h"
#include "platform/stack_thread.h"

// Checks start-up from two sides: some tests call the functions in-process and compare return
// values and captured stderr, while others start a real process and look at its exit code, output
// or signal mask. Expected colours, exit codes and messages are literal text, so a change of
// wording in the application fails here. The tests also touch process-wide state, namely
// environment variables, the stderr stream and the SIGPIPE disposition, which matters when a test
// is added or moved.
extern char** environ;

namespace zorvyn::app {
namespace {

// The window's first frame has the colour the page's splash will have, before any page code runs,
// and GTK's popups the theme's mode.
TEST(FirstFrame, TheConfiguredThemesSplashColourAndMode) {
  struct Case {
    const char* name;
    std::string config;  // empty: no configuration file
    std::string theme_file;
    ThemeLook want;
  } cases[] = {
      {"no configuration", "", "", {"#09090a", true}},
      {"built-in light",
       "version: 2\nappearanceSettings:\n  themeId: zorvyn-light\n",
       "",
       {"#F8F9FA", false}},
      {"built-in other", "version: 2\nappearanceSettings:\n  themeId: one-dark-pro\n", "", {"#1b1f24", true}},
      {"built-in other light",
       "version: 2\nappearanceSettings:\n  themeId: atom-one-light\n",
       "",
       {"#f0f0f0", false}},
      {"older light configuration",
       "version: 2\nappearanceSettings:\n  theme: light\n",
       "",
       {"#F8F9FA", false}},
      {"custom theme's bg-deep",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","name":"Night","mode":"dark","colors":{"bg":"#101820","bg-deep":"#0a1018"}})json",
       {"#0a1018", true}},
      {"custom theme's mode over its colour",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","mode":"light","colors":{"bg":"#303030"}})json",
       {"#303030", false}},
      {"custom light colour without a mode",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","colors":{"bg":"#e8e4d8"}})json",
       {"#e8e4d8", false}},
      {"custom dark colour without a mode",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","colors":{"bg":"#0000ff"}})json",
       {"#0000ff", true}},
      {"custom light mode without a colour",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","mode":"light","colors":{}})json",
       {"#09090a", false}},
      {"custom theme without a colour we can use",
       "version: 2\nappearanceSettings:\n  themeId: night\n",
       R"json({"id":"night","colors":{"bg":"red; } window { background: url(x)"}})json",
       {"#09090a", true}},
      {"a theme id that leaves the themes folder",
       "version: 2\nappearanceSettings:\n  themeId: ../night\n",
       R"json({"mode":"light","colors":{"bg":"#ffffff"}})json",
       {"#09090a", true}},
      {"unreadable configuration", "version: [", "", {"#09090a", true}},
  };
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X's inside the buffer it is given, so the template has to be a named,
  // writable string.
  std::string tmpl = (fs::temp_directory_path() / "zorvyn-first-frame-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const char* was = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv runs, because changing the variable may invalidate the pointer from
  // getenv. After that, `was` only tells whether the variable was set at all, so that an unset one
  // is unset again and not left empty.
  const std::string previous = was ? was : "";
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  ::unsetenv("IS_DEV");
  const fs::path dir = root / "zorvyn";
  for (const auto& c : cases) {
    // Starts each case from an empty folder; otherwise the night.json of an earlier case would
    // still be there for a later one.
    fs::remove_all(dir);
    fs::create_directories(dir / "themes");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the look is read.
    if (!c.config.empty()) std::ofstream(dir / "config.yaml") << c.config;
    if (!c.theme_file.empty()) {
      std::ofstream(dir / "themes" / "night.json") << c.theme_file;
      std::ofstream(dir / "night.json") << c.theme_file;  // where "../night" would point
    }
    // Called once per case in the same process, so the table passes only if the files are read
    // afresh on each call.
    const ThemeLook got = configured_theme_look();
    // A plain text comparison in which letter case counts: #F8F9FA and #e8e4d8 must come back
    // spelled just so.
    EXPECT_EQ(got.background, c.want.background) << c.name;
    EXPECT_EQ(got.dark, c.want.dark) << c.name;
  }
  fs::remove_all(root);
  if (was)
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(StartupMode, McpOnlyForTheExactWholeArgument) {
  struct Case {
    // Holds no terminating null pointer, unlike the argv of main, so the function under test has
    // to stop at argc.
    std::vector<const char*> argv;
    bool mcp;
  };
  const Case cases[] = {
      {{"zorvyn", "--mcp"}, true},
      {{"zorvyn", "--verbose", "x", "--mcp"}, true},
      {{"--mcp"}, true},  // the program path is an argument like the others
      {{"zorvyn"}, false},
      {{"zorvyn", "--MCP"}, false},
      {{"zorvyn", "--mcp=1"}, false},
      {{"zorvyn", "-mcp"}, false},
      {{"zorvyn", " --mcp"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_mcp_mode(static_cast<int>(c.argv.size()), c.argv.data()), c.mcp) << c.argv.back();
}

struct RunResult {
  int exit_code;
  std::string output;
};

// Runs the built program through a shell and returns its exit code with stdout and stderr merged
// in one string. Input comes from a file, so the program meets end of input after the given text,
// or at once when the text is empty. `args` and `prefix` go into the command line unquoted; a
// prefix must end with a space.
RunResult run_program(const std::string& args, const std::string& stdin_text,
                      const std::string& prefix = "") {
  const std::string in_path = testing::TempDir() + "/zorvyn_startup_stdin";
  FILE* in = std::fopen(in_path.c_str(), "w");
  std::fputs(stdin_text.c_str(), in);
  std::fclose(in);
  const std::string cmd = prefix + ZORVYN_EXE + " " + args + " <" + in_path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the shell and yields its wait status. The loop above has read to end of file
  // by then, so no output is cut off.
  const int status = pclose(p);
  // The low seven bits of a wait status hold the signal that ended the process and the next byte
  // the exit code. Exit 101 arrives as 25856, whose low bits are zero, and 25856 >> 8 gives 101;
  // an end by signal 11 becomes 139, the way shells report it.
  const int code = (status & 0x7f) == 0 ? (status >> 8) & 0xff : 128 + (status & 0x7f);
  return {code, out};
}

// The first run has an unknown argument before the switch and still answers its request. The
// second uses the wrong letter case, which selects desktop mode; both display variables are
// removed so that it fails even on a machine with a screen.
TEST(StartupMode, ProgramEndsMcpModeAtEndOfInputAndStopsDesktopModeWithoutADisplay) {
  const auto mcp = run_program("--x --mcp", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(mcp.exit_code, 0);
  // Compares the whole output, so a log line on either stream would fail the test. The keys come
  // in alphabetical order, not in that of the request.
  EXPECT_EQ(mcp.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // Desktop mode with nowhere to open the window is a start-up failure.
  const auto desktop = run_program("--MCP", "", "env -u DISPLAY -u WAYLAND_DISPLAY ");
  EXPECT_EQ(desktop.exit_code, 101);
  // Looks for a part of the output only, since other text on stderr would be merged into it.
  EXPECT_NE(desktop.output.find("[zorvyn] error while running the application: cannot open a window: "
                                "no display is available"),
            std::string::npos)
      << desktop.output;
}

// `startup` takes two callables in order: the one that builds the context, then the one that runs
// the window loop and gives the exit code.
struct DesktopCase {
  const char* name;
  DesktopStartup startup;
  int exit_code;
  std::string stderr_text;
};

// A returned error and a thrown exception must give the same code and line format, and the wording
// tells which step failed. The context cases have a null loop, so they also show that the loop is
// not entered after a failed context. The last two cases pass the loop's own code through with
// nothing printed.
TEST(StartupDesktop, EveryStartupFailureExits101WithItsLine) {
  auto ok_context = []() -> Result<void> { return {}; };
  DesktopCase cases[] = {
      {"context error",
       {[]() -> Result<void> { return fail("asset table is empty"); }, nullptr},
       101,
       "[zorvyn] the generated application context failed during creation: asset table is empty\n"},
      {"context throws",
       {[]() -> Result<void> { throw std::runtime_error("bad icon"); }, nullptr},
       101,
       "[zorvyn] the generated application context failed during creation: bad icon\n"},
      {"build fails",
       {ok_context, []() -> Result<int> { return fail("cannot open display"); }},
       101,
       "[zorvyn] error while running the application: cannot open display\n"},
      {"loop throws",
       {ok_context, []() -> Result<int> { throw std::runtime_error("gtk"); }},
       101,
       "[zorvyn] error while running the application: gtk\n"},
      {"window closed", {ok_context, []() -> Result<int> { return 0; }}, 0, ""},
      {"exit code from the page", {ok_context, []() -> Result<int> { return 7; }}, 7, ""},
  };
  for (auto& c : cases) {
    testing::internal::CaptureStderr();
    const int code = run_desktop_mode(c.startup);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
    EXPECT_EQ(code, c.exit_code) << c.name;
  }
}

TEST(StartupDesktop, ContextIsBuiltOnItsOwnThreadWithAnEightMibStack) {
  const auto main_thread = std::this_thread::get_id();
  // Written on the context thread and read later without a lock, which relies on that thread being
  // finished before the loop starts.
  std::size_t stack = 0;
  bool other_thread = false, context_first = false, context_built = false;
  DesktopStartup startup{[&]() -> Result<void> {
                           other_thread = std::this_thread::get_id() != main_thread;
                           pthread_attr_t attr;
                           // Reads the attributes of the running thread, so the size is the one
                           // really in force. The call may allocate memory, hence the destroy
                           // below.
                           pthread_getattr_np(pthread_self(), &attr);
                           pthread_attr_getstacksize(&attr, &stack);
                           pthread_attr_destroy(&attr);
                           context_built = true;
                           return {};
                         },
                         [&]() -> Result<int> {
                           // Copies the flag as the loop sees it: true only if the context was
                           // complete by then.
                           context_first = context_built;
                           return 0;
                         }};
  EXPECT_EQ(run_desktop_mode(startup), 0);
  EXPECT_TRUE(other_thread);
  EXPECT_TRUE(context_first);
  // At least, not equal: the system may give a thread more than was asked for.
  EXPECT_GE(stack, kContextThreadStackBytes);
}

TEST(StartupDesktop, ThreadThatCannotStartReportsTheSystemError) {
  // 2^52 bytes is 4 PiB, more than the usual 47-bit user address space can hold, so the thread
  // cannot be created and the empty body never runs.
  auto r = platform::run_on_stack_thread(std::size_t{1} << 52, [] {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
}

TEST(MenuEvents, ForwardsTheThreeIdsAndIgnoresOthers) {
  // handle_menu_event receives just the id, so this host must be alive before the first call for
  // its event list to fill.
  HeadlessHost host;
  const std::pair<const char*, const char*> forwards[] = {
      {"custom_quit", "app-quit-requested"},
      {"new_tab", "menu-new-tab"},
      {"new_connection", "menu-new-connection"},
  };
  testing::internal::CaptureStderr();
  for (const auto& f : forwards) handle_menu_event(f.first);
  // Near misses in case, spacing and length must leave neither a stderr line nor an event; the
  // exact text and the count of three below prove both.
  for (const char* other : {"quit", "NEW_TAB", "new_tab ", ""}) handle_menu_event(other);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zorvyn] Cmd+Q intercepted via custom menu \u2014 forwarding to frontend\n"
            "[zorvyn] New Tab clicked via menu \u2014 forwarding to frontend\n"
            "[zorvyn] New Connection clicked via menu \u2014 forwarding to frontend\n");
  const auto events = host.events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].name, forwards[i].second);
    EXPECT_TRUE(events[i].payload.is_null());
  }
}

// Reads bit SIGPIPE of "SigIgn" in a child's /proc/self/status, started one of three ways.
enum class Start { PlainSpawn, SpawnWithDefaults, ForkWithReset };

// Starts cat on its own status file, collects the text through a pipe and returns whether SIGPIPE
// was ignored in that child.
bool child_ignores_sigpipe(Start how) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of cat. The copy that dup2 puts on descriptor
  // 1 does not carry the flag and survives the exec.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>("/proc/self/status"), nullptr};
  pid_t pid = -1;
  if (how == Start::ForkWithReset) {
    pid = fork();
    if (pid == 0) {
      platform::reset_signals_in_child();
      dup2(fds[1], 1);
      execv("/bin/cat", argv);
      // Reached only if execv fails. _exit leaves at once, without running the test process's exit
      // handlers or flushing its copied buffers.
      _exit(127);
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // For PlainSpawn the attributes stay at their defaults, so the child keeps the parent's
    // ignored signals.
    if (how == Start::SpawnWithDefaults) {
      EXPECT_TRUE(platform::set_default_signals(attr));
    }
    EXPECT_EQ(posix_spawn(&pid, "/bin/cat", &actions, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The parent's write end has to go first; while it is open, the read loop below would never see
  // end of file.
  close(fds[1]);
  std::string status;
  char buf[1024];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) status.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // The child has ended (EOF); it stays a zombie until this test process exits.
  const auto at = status.find("SigIgn:");
  EXPECT_NE(at, std::string::npos);
  // Skips the seven characters of "SigIgn:"; stoull then passes over the blank space and stops at
  // the line end.
  const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  // Signal n is bit n - 1. On Linux SIGPIPE is usually 13, so a mask of 0x1000 shifted right by 12
  // gives 1.
  return (mask >> (SIGPIPE - 1)) & 1;
}

// An ignored signal stays ignored across exec, while a handler would not. The plain spawn is the
// control: without it, the two false results could just mean that SIGPIPE was never ignored.
TEST(ChildSignals, ChildrenGetSigpipeBackToDefault) {
  platform::ignore_sigpipe();                             // as the program does at start-up
  EXPECT_TRUE(child_ignores_sigpipe(Start::PlainSpawn));  // what children inherit otherwise
  EXPECT_FALSE(child_ignores_sigpipe(Start::SpawnWithDefaults));
  EXPECT_FALSE(child_ignores_sigpipe(Start::ForkWithReset));
}

}  // namespace
}  // namespace zorvyn::app
