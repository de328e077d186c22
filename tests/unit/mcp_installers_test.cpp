// The AI-tool installers against golden files: bytes written, bytes kept, modes kept, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mcp/installers.h"
#include "test_home.h"

namespace zorvyn::mcp {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::put;
using testing::slurp;
using testing::TestHome;

// install_mcp_config writes the path it is given. The check that it is this program's own belongs
// to install_mcp, which is why a fixed path works in most of these tests.
constexpr const char* kExe = "/opt/zorvyn/zorvyn";

std::string golden(const char* name) { return slurp(fs::path(ZORVYN_TEST_DATA) / "mcp" / name); }

// Covers a missing file, a second run over the installer's own output and a file that already has
// content. The second run has to give the same bytes, so installing twice adds no duplicate entry.
TEST(McpInstallers, JsonTargetsMatchTheirGoldenFilesAndAreIdempotent) {
  TestHome home;
  const fs::path claude = home.root() / ".claude.json";
  ASSERT_TRUE(install_mcp_config(AiTool::Claude, claude, kExe));
  EXPECT_EQ(slurp(claude), golden("claude_new.expected.json"));
  EXPECT_EQ(mode_of(claude), 0600u);
  ASSERT_TRUE(install_mcp_config(AiTool::Claude, claude, kExe));
  EXPECT_EQ(slurp(claude), golden("claude_new.expected.json"));

  // The mode set next, 0640, differs from the 0600 of a new file, so the check can tell a kept
  // mode from a default one.
  put(claude, golden("claude_existing.json"));
  ::chmod(claude.c_str(), 0640);
  ASSERT_TRUE(install_mcp_config(AiTool::Claude, claude, kExe));
  EXPECT_EQ(slurp(claude), golden("claude_existing.expected.json"));
  EXPECT_EQ(mode_of(claude), 0640u);

  const fs::path opencode = home.root() / ".config/opencode/opencode.json";
  ASSERT_TRUE(install_mcp_config(AiTool::OpenCode, opencode, kExe));
  EXPECT_EQ(slurp(opencode), golden("opencode_new.expected.json"));
  // No temporary file may stay beside the target after a successful write.
  EXPECT_FALSE(fs::exists(opencode.string() + ".tmp"));
}

TEST(McpInstallers, JsonFileThatIsNotAnObjectOfObjectsIsLeftUnchanged) {
  TestHome home;
  const fs::path target = home.root() / ".claude.json";
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1,2]", "Failed to parse config file: root is not a JSON object"},
      {"\"x\"", "Failed to parse config file: root is not a JSON object"},
      {"{\"a\":1,}", "Failed to parse config file: key must be a string at line 1 column 8"},
      {"// c\n{}", "Failed to parse config file: expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "Failed to parse config file: expected value at line 1 column 1"},
      {"{\"mcpServers\":[]}", "Failed to parse config file: \"mcpServers\" is not a JSON object"},
      {"{\"a\":\"\xff\"}", "Failed to read config file: stream did not contain valid UTF-8"},
  };
  // All cases share one path; put overwrites whatever the case before left there.
  for (const auto& c : cases) {
    put(target, c.text);
    auto r = install_mcp_config(AiTool::Claude, target, kExe);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(slurp(target), c.text);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  }
}

// The TOML file is extended as text, not parsed and written out again, so comments and layout
// survive. A second parser then confirms that the result means what was intended.
TEST(McpInstallers, CodexTomlKeepsEveryByteAndReadsBackInPython) {
  TestHome home;
  const fs::path target = home.root() / ".codex/config.toml";
  ASSERT_TRUE(install_mcp_config(AiTool::Codex, target, kExe));  // missing file and folder
  EXPECT_EQ(slurp(target), golden("codex_new.expected.toml"));

  put(target, golden("codex_commented.toml"));
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(install_mcp_config(AiTool::Codex, target, kExe));
  const std::string out = slurp(target);
  EXPECT_EQ(out, golden("codex_commented.expected.toml"));
  // Holds apart from the golden file: the old content has to be an unbroken prefix, so the entry
  // is appended and nothing above it moves.
  EXPECT_TRUE(out.starts_with(golden("codex_commented.toml")));
  EXPECT_EQ(mode_of(target), 0600u);
  // Python's tomllib reads the file, and the script exits with 0 only if the entry equals the
  // expected command and args, with no extra keys.
  const std::string check =
      "python3 -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb'));"
      " z=d['mcp_servers']['zorvyn']; sys.exit(0 if z=={'command':'" +
      std::string(kExe) + "','args':['--mcp']} else 1)\" " + target.string();
  EXPECT_EQ(std::system(check.c_str()), 0);

  // An existing entry is left alone, and so is a server table of another form.
  ASSERT_TRUE(install_mcp_config(AiTool::Codex, target, "/other"));
  // The call reports success, yet "/other" is not written: an entry that is present wins over the
  // new path.
  EXPECT_EQ(slurp(target), out);
  // TOML does not let a later [mcp_servers.zorvyn] header extend an inline table, so appending one
  // would make the file invalid.
  put(target, "mcp_servers = { a = 1 }\n");
  ASSERT_TRUE(install_mcp_config(AiTool::Codex, target, kExe));
  EXPECT_EQ(slurp(target), "mcp_servers = { a = 1 }\n");
}

// The path /p"q\r ends in a backslash and the letter r. Both the quote and the backslash have to
// be escaped, or TOML would end the string early or read a carriage return.
TEST(McpInstallers, CodexPathIsEscapedAndBadTomlIsLeftUnchanged) {
  TestHome home;
  const fs::path target = home.root() / ".codex/config.toml";
  put(target, "a = 1");  // no final newline
  ASSERT_TRUE(install_mcp_config(AiTool::Codex, target, "/p\"q\\r"));
  EXPECT_EQ(
      slurp(target),
      "a = 1\n\n[mcp_servers]\n\n[mcp_servers.zorvyn]\ncommand = \"/p\\\"q\\\\r\"\nargs = [\"--mcp\"]\n");

  put(target, "[a\nb = 1\n");
  auto r = install_mcp_config(AiTool::Codex, target, kExe);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to parse TOML: TOML parse error at line 1, column "))
      << r.error().message;
  EXPECT_EQ(slurp(target), "[a\nb = 1\n");
}

// Uses install_mcp, which picks the target file itself and checks the path first; a refused path
// must not even create the file.
TEST(McpInstallers, OnlyThisProgramsOwnPathIsWritten) {
  TestHome home;
  auto r = install_mcp(AiTool::Claude, "/bin/sh");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid executable path: not this program's executable");
  EXPECT_FALSE(fs::exists(home.root() / ".claude.json"));

  auto self = get_executable_path();
  ASSERT_TRUE(self);
  // The accepted path shows that the refusal above was due to the path and not to the test home.
  ASSERT_TRUE(install_mcp(AiTool::Cursor, *self));
  const fs::path cursor =
      home.root() /
      "config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/cline_mcp_settings.json";
  EXPECT_NE(slurp(cursor).find(*self), std::string::npos);
}

// Replacing the link itself with a new file would cut it off from the file it points to. The write
// has to land in that file, and starting from {} it gives the same bytes as a new install.
TEST(McpInstallers, SymlinkedTargetStaysALink) {
  TestHome home;
  const fs::path real = home.root() / "dotfiles/claude.json";
  put(real, "{}");
  const fs::path link = home.root() / ".claude.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(install_mcp_config(AiTool::Claude, link, kExe));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), golden("claude_new.expected.json"));
}

}  // namespace
}  // namespace zorvyn::mcp
