/*
 * Checks the audit log from the appended event to the text on disk and back to the parsed record.
 * Tests that touch the disk first create a TestHome, then append with audit_log_event or plant raw
 * text with put, and compare the file itself or what audit_log_read returns. Appending, cutting to
 * a maximum and reading meet in that one file, so several tests watch its inode, mode and line
 * count instead of return values. The parser, the command excerpt and the clamping of the maximum
 * are also tested alone, without a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "test_home.h"

namespace zorvyn::audit {
namespace {
namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Splits at each newline and gives no extra empty element for a final one: "a\nb\n" and "a\nb"
// both yield two lines, while "a\n\nb" yields three. Carriage returns stay on their lines, and
// empty text yields nothing. For an unterminated last line the length passed to substr is huge,
// which substr cuts to the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// A file rewritten in place keeps its inode, while one replaced by renaming a new file over it
// gets another, so comparing two results shows whether a cut took place.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST(AuditLog, LineFormatKeepsFieldOrderAndLeavesOutAbsentSessionId) {
  testing::TestHome home;
  audit_log_event("connect", "zt", "127.0.0.1", "Session opened", "s-1");
  audit_log_event("mcp_list_connections", "-", "-", "MCP listed 2 connection(s)");
  const auto path = home.state_dir() / "audit.log.jsonl";
  EXPECT_EQ(audit_log_path(), path);
  const auto lines = lines_of(slurp(path));
  ASSERT_EQ(lines.size(), 2u);
  // ordered_json keeps the keys in the order of the text; the plain json type would sort them and
  // hide a wrong field order.
  const auto first = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "event", "user", "host", "detail", "sessionId"}));
  EXPECT_TRUE(first["ts"].is_number_unsigned());
  // The second event was appended without a session, so its key must be missing altogether, not
  // written as null.
  EXPECT_EQ(lines[1].find("sessionId"), std::string::npos);
  // The detail text of this line holds neither of the two searched patterns, so a match could come
  // only from spacing added by the serializer.
  EXPECT_EQ(lines[1].find("\": "), std::string::npos);  // compact
  EXPECT_EQ(lines[1].find(", \""), std::string::npos);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask keeps the setuid, setgid and sticky bits in the comparison, so the log must be
  // readable and writable by its owner and carry nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto read = audit_log_read(std::nullopt);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].event, "mcp_list_connections");  // newest first
  EXPECT_FALSE((*read)[0].session_id);
  EXPECT_EQ((*read)[1].session_id, "s-1");
}

// A line may be an object or an array. The object form takes its keys in any order, ignores
// unknown ones and may lack sessionId, but rejects a repeated key. The array form goes by position
// and needs all six places, so an absent session must be written as null there: five elements
// fail. In both forms ts must be a non-negative whole number, and after the value only white space
// may follow.
TEST(AuditLog, LineReadingRules) {
  struct Case {
    const char* line;
    bool readable;
  } cases[] = {
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d"})", true},
      {R"({"detail":"d","host":"h","user":"u","event":"e","ts":1})", true},  // any key order
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d","sessionId":null})", true},
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d","future":[1,{}]})", true},
      {R"([1,"e","u","h","d",null])", true},
      {R"([1,"e","u","h","d","s"])", true},
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d"}  )", true},
      {R"({"ts":1,"event":"e","user":"u","host":"h"})", false},                      // no detail
      {R"({"ts":1,"ts":2,"event":"e","user":"u","host":"h","detail":"d"})", false},  // repeated key
      {R"({"ts":-1,"event":"e","user":"u","host":"h","detail":"d"})", false},
      {R"({"ts":1.5,"event":"e","user":"u","host":"h","detail":"d"})", false},
      {R"({"ts":"1","event":"e","user":"u","host":"h","detail":"d"})", false},
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d","sessionId":5})", false},
      {R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d"} x)", false},
      {R"([1,"e","u","h","d"])", false},
      {R"("text")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_audit_line(c.line).has_value(), c.readable) << c.line;
  // A null session is read as no session and is dropped when the record is written again, so a
  // round trip may change the text of a line without changing its meaning.
  auto e = parse_audit_line(R"({"ts":7,"event":"e","user":"u","host":"h","detail":"d","sessionId":null})");
  EXPECT_FALSE(e->session_id);
  EXPECT_EQ(e->to_json().dump(), R"({"ts":7,"event":"e","user":"u","host":"h","detail":"d"})");
}

TEST(AuditLog, ReadLimitCountsLinesNotRecords) {
  testing::TestHome home;
  const std::string good = R"({"ts":1,"event":"e","user":"u","host":"h","detail":"d"})";
  // The planted lines are two good records, the second ending in CRLF, then a blank line, a broken
  // one, and an array with no final newline. Without a limit three records come back. A limit of 2
  // takes the last two lines before parsing, and "broken" then falls out, leaving one.
  put(audit_log_path(), good + "\n" + good + "\r\n\n" + "broken\n" + R"([2,"e","u","h","d",null])");
  EXPECT_EQ(audit_log_read(std::nullopt)->size(), 3u);
  EXPECT_EQ(audit_log_read(2)->size(), 1u);  // the last two lines: "broken" and the array
  EXPECT_EQ((*audit_log_read(1))[0].ts, 2u);
  EXPECT_TRUE(audit_log_read(0)->empty());
}

TEST(AuditLog, ReadAndClearOfMissingOrUnreadableLogs) {
  testing::TestHome home;
  auto none = audit_log_read(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Clearing reports the missing folder as an error and does not create it, unlike reading, which
  // treats a missing log as empty.
  auto clear = audit_log_clear();  // no state folder yet
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().message, "clear: No such file or directory (os error 2)");

  // The byte FF cannot occur in UTF-8. It fails the whole read and not just its line, yet the log
  // can still be cleared, which gives the user a way out.
  put(audit_log_path(), "\xFF\n");
  EXPECT_EQ(audit_log_read(std::nullopt).error().message, "read: stream did not contain valid UTF-8");
  ASSERT_TRUE(audit_log_clear());
  EXPECT_EQ(slurp(audit_log_path()), "");
  audit_log_event("tunnel", "u", "h", "Tunnel opened \xC2\xB7 t \xC2\xB7 local");
  EXPECT_EQ(lines_of(slurp(audit_log_path())).size(), 1u);
}

TEST(AuditLog, CutHappensOnlyPastTheMaximumAndDropsTheOldest) {
  testing::TestHome home;  // no configuration file: the maximum is 5000
  std::string prefill;
  // These 4998 lines and the CRLF line after them make 4999, so the next event lands exactly on
  // the maximum of 5000.
  for (int i = 0; i < 4998; ++i) prefill += "old " + std::to_string(i) + (i == 0 ? "\r\n" : "\n");
  put(audit_log_path(), prefill + "crlf\r\n");
  const ino_t before = inode_of(audit_log_path());
  audit_log_event("e", "u", "h", "fills the log");
  EXPECT_EQ(inode_of(audit_log_path()), before);  // at the maximum: not rewritten
  EXPECT_EQ(lines_of(slurp(audit_log_path())).size(), 5000u);
  // This append makes 5001 lines, so one has to go: "old 0" is dropped and "old 1" becomes the
  // first. "old 4997" then sits at index 4996, "crlf" at 4997, and the two events fill 4998 and
  // 4999.
  audit_log_event("e", "u", "h", "one past");
  EXPECT_NE(inode_of(audit_log_path()), before);  // rewritten through the temporary file
  const auto text = slurp(audit_log_path());
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines[0], "old 1");
  EXPECT_EQ(lines[4997], "crlf");  // the cut drops carriage returns
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_FALSE(fs::exists(home.state_dir() / "audit.log.jsonl.tmp"));
}

TEST(AuditLog, InvalidUtf8StopsEveryCutButNotTheAppends) {
  testing::TestHome home;
  std::string prefill = "\xFF\n";
  // With the invalid line this makes 5001 lines, already past the maximum. The two appends would
  // each call for a cut, and the final 5003 shows that neither removed a line.
  for (int i = 0; i < 5000; ++i) prefill += "x\n";
  put(audit_log_path(), prefill);
  audit_log_event("e", "u", "h", "a");
  audit_log_event("e", "u", "h", "b");
  EXPECT_EQ(lines_of(slurp(audit_log_path())).size(), 5003u);
}

TEST(AuditLog, OpenFailureGoesToStandardErrorOnly) {
  testing::TestHome home;
  fs::create_directories(audit_log_path());  // a folder where the log should be
  ::testing::internal::CaptureStderr();
  // The append has no result to check, so a caller is not told of the failure; the captured
  // standard error is the one place where it shows.
  audit_log_event("e", "u", "h", "d");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[audit] failed to open audit log: Is a directory (os error 21)\n");
}

TEST(AuditLog, CommandExcerptCountsCharactersNotBytes) {
  EXPECT_EQ(audit_command_excerpt("ls -la"), "ls -la");
  const std::string exact(200, 'a');
  EXPECT_EQ(audit_command_excerpt(exact), exact);
  // The limit is 200 characters. Text of exactly that length comes back unchanged; one more
  // character is cut off and replaced by an ellipsis, which is three bytes in UTF-8 and comes on
  // top of the 200.
  EXPECT_EQ(audit_command_excerpt(exact + "b"), exact + "\xE2\x80\xA6");
  std::string wide;
  // Each of these characters takes two bytes, so 201 of them are 402 bytes. The excerpt must end
  // after 400 bytes, which is 200 characters; a limit counted in bytes would stop at half of that.
  for (int i = 0; i < 201; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(audit_command_excerpt(wide), wide.substr(0, 400) + "\xE2\x80\xA6");
}

TEST(AuditLog, MaximumComesFromTheConfigurationClamped) {
  struct Case {
    const char* config;  // nullptr: no file
    int prefill;
    size_t kept;
  } cases[] = {
      {"auditSettings:\n  maxAuditLogLines: 0\n", 150, 100},
      {"auditSettings:\n  maxAuditLogLines: 250\n", 300, 250},
      {"auditSettings:\n  maxAuditLogLines: 1000000\n", 50'010, 50'000},
      {"auditSettings: {}\n", 5'010, 5'000},
      {"version: 3\n", 5'010, 5'000},  // unreadable configuration
      {nullptr, 5'010, 5'000},
  };
  // Each case gets its own home, so neither the configuration nor the log of one case reaches the
  // next.
  for (const auto& c : cases) {
    testing::TestHome home;
    if (c.config) put(home.config_dir() / "config.yaml", c.config);
    std::string prefill;
    // These lines are not readable records, yet they count toward the maximum, since the cut goes
    // by lines. In the first case 150 of them and one event make 151, which are cut to the lower
    // bound of 100.
    for (int i = 0; i < c.prefill; ++i) prefill += "{}\n";
    put(audit_log_path(), prefill);
    audit_log_event("e", "u", "h", "d");
    EXPECT_EQ(lines_of(slurp(audit_log_path())).size(), c.kept) << (c.config ? c.config : "none");
  }
}

// The bounds are 100 and 50,000, with 5000 when nothing is set. Zero is raised to 100 like any
// other small number and does not mean "no limit" or "no log".
TEST(AuditLog, MaximumIsClamped) {
  EXPECT_EQ(clamp_max_lines(std::nullopt), 5000u);
  EXPECT_EQ(clamp_max_lines(0), 100u);
  EXPECT_EQ(clamp_max_lines(99), 100u);
  EXPECT_EQ(clamp_max_lines(1'000'000), 50'000u);
  EXPECT_EQ(clamp_max_lines(777), 777u);
}

// The desktop program and `--mcp` processes append at once: every line must stay whole and the cut
// must neither lose lines appended meanwhile nor leave more than the maximum.
TEST(AuditLog, ThreadsAndASecondProcessAppendWholeLines) {
  testing::TestHome home;
  constexpr int kThreads = 8, kPerWriter = 1000;
  // This event counts in the total below, and it makes the folder before several writers start.
  audit_log_event("start", "-", "-", "creates the folder");
  // Forked before any thread starts: a child gets only the calling thread, so a lock held by
  // another thread at that moment would stay locked in it. The child leaves through _exit, which
  // skips the destructors and exit handlers that belong to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kPerWriter; ++i) audit_log_event("child", "-", "-", std::to_string(i));
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread writes details of its own length, 40 to 47 characters, so lines torn or mixed
      // by simultaneous appends would fail to parse below.
      for (int i = 0; i < kPerWriter; ++i)
        audit_log_event("thread", std::to_string(t), "-", std::string(40 + t, 'x'), std::to_string(i));
    });
  for (auto& th : threads) th.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = lines_of(slurp(audit_log_path()));
  // One line from the start, 8000 from the threads and 1000 from the child make 9001, so the cut
  // must leave exactly 5000. Fewer would mean that a cut lost lines appended while it ran.
  EXPECT_EQ(lines.size(), std::min<size_t>(1 + (kThreads + 1) * kPerWriter, 5000));
  for (const auto& l : lines) ASSERT_TRUE(parse_audit_line(l)) << l;
}

}  // namespace
}  // namespace zorvyn::audit
