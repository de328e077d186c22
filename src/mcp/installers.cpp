/*
 * Adds a server entry to a tool's configuration file, as JSON for three tools and as TOML for
 * Codex. install_mcp checks the executable and finds the file, then install_mcp_config picks the
 * format. Both paths resolve links, create a missing file, read and parse it, and only then
 * replace it atomically. They differ in how they edit: JSON is parsed and written out anew, while
 * TOML is kept as text and appended to. Errors come back as results with a prefix naming the
 * failed step.
 */
#include "mcp/installers.h"

#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "mcp/json_text.h"
#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/local_socket.h"
#include "util/text.h"

namespace zorvyn::mcp {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// New files may end up holding the tools' tokens, so only the user reads them.
constexpr mode_t kNewConfigMode = 0600;

// The file itself when `target` is a symbolic link, so the link stays a link.
fs::path resolve_target(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  // The weak form accepts a link whose destination does not exist yet, so the file can be created
  // there. If resolving fails, the given path is used unchanged.
  fs::path real = fs::weakly_canonical(target, ec);
  return ec ? target : real;
}

// A link that leads nowhere counts as missing, and so does a path that cannot be examined.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && fs::exists(path, ec);
}

// Creates the folders and the initial content of a missing target.
Result<void> create_missing(const fs::path& path, std::string_view initial) {
  if (exists_at(path)) return {};
  std::error_code ec;
  // A bare file name has no parent, and there is then no folder to create.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("Failed to create config directory: " + util::os_error_text(ec.value()));
  }
  platform::AtomicWriteOptions options;
  options.new_file_mode = kNewConfigMode;
  if (auto w = platform::write_file_atomic(path, initial, options); !w)
    return fail("Failed to initialize config file: ", w.error());
  return {};
}

Result<std::string> read_text(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return fail("Failed to read config file: ", text.error());
  if (!util::is_valid_utf8(*text))
    return fail("Failed to read config file: stream did not contain valid UTF-8");
  return text;
}

// Takes two prefixes because the write can fail at two stages: an error of kind Commit gets
// commit_prefix, any other gets write_prefix.
Result<void> replace_file(const fs::path& path, std::string_view text, std::string_view write_prefix,
                          std::string_view commit_prefix) {
  platform::AtomicWriteOptions options;
  options.new_file_mode = kNewConfigMode;
  // The name follows the target: config.toml is written through config.toml.tmp.
  options.temp_name = path.filename().string() + ".tmp";
  auto w = platform::write_file_atomic(path, text, options);
  if (!w) return fail(w.error().is(ErrorKind::Commit) ? commit_prefix : write_prefix, w.error());
  return {};
}

Result<void> install_json(const fs::path& target, std::string_view servers_key, json entry) {
  const fs::path path = resolve_target(target);
  // Runs first so that the steps below can treat a new file like an existing one. If a later step
  // fails, the fresh file stays behind as "{}".
  if (auto made = create_missing(path, "{}"); !made) return made;
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  // A leading byte order mark is refused before parsing, in the wording of a parse error.
  if (text->starts_with(kUtf8Bom))
    return fail("Failed to parse config file: expected value at line 1 column 1");
  auto root = parse_json_text(*text);
  if (!root) return fail("Failed to parse config file: ", root.error());
  if (!root->is_object()) return fail("Failed to parse config file: root is not a JSON object");
  const std::string key(servers_key);
  // `contains` has to come first, because operator[] on a json object would insert a null for a
  // missing key. When the key is missing, the assignment below creates the object; when it exists,
  // its other servers stay and an earlier "zorvyn" entry is replaced.
  if (root->contains(key) && !(*root)[key].is_object())
    return fail(fmt::format("Failed to parse config file: \"{}\" is not a JSON object", key));
  (*root)[key]["zorvyn"] = std::move(entry);
  std::string out;
  try {
    // Strict handling makes dump throw on invalid UTF-8 instead of altering the text, and this
    // happens before the file is replaced.
    out = root->dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to stringify JSON: {}", e.what()));
  }
  return replace_file(path, out, "Failed to write config tmp file: ", "Failed to commit config file: ");
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
  // Quotes, backslashes and control characters are escaped so that the path reads back unchanged:
  // /opt/a"b becomes "/opt/a\"b" with its outer quotes.
  std::string out = "\"";
  // The bytes are taken as unsigned because, as a signed char, the UTF-8 bytes from 0x80 up would
  // be negative, pass the test for control characters and be escaped one by one.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string toml_error_text(const toml::parse_error& e, std::string_view text) {
  const auto& begin = e.source().begin;
  const std::size_t line_no = begin.line;
  // Column 0 is raised to 1, since `column - 1` below is unsigned and would wrap to a huge padding
  // length.
  const std::size_t column = begin.column == 0 ? 1 : begin.column;
  std::string_view line;
  std::size_t start = 0;
  for (std::size_t n = 1; n < line_no && start <= text.size(); ++n) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // One past the end marks a line that does not exist; the test after the loop then leaves the
      // quoted line empty.
      start = text.size() + 1;
      break;
    }
    start = nl + 1;
  }
  if (start <= text.size()) {
    line = text.substr(start);
    line = line.substr(0, std::min(line.find('\n'), line.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const std::string gutter(fmt::format("{}", line_no).size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line_no, column,
                     gutter, line_no, line, gutter, std::string(column - 1, ' '), e.description());
}

Result<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(toml_error_text(e, text));
  }
}

// New text is only ever appended, so every byte the user wrote stays where it was.
Result<void> install_toml(const fs::path& target, std::string_view exe_path) {
  const fs::path path = resolve_target(target);
  if (auto made = create_missing(path, ""); !made) return made;
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_toml(*text);
  if (!doc) return fail("Failed to parse TOML: ", doc.error());

  const std::string entry =
      fmt::format("[mcp_servers.zorvyn]\ncommand = {}\nargs = [\"--mcp\"]\n", toml_string(exe_path));
  std::string addition;
  const toml::node* servers = doc->get("mcp_servers");
  if (servers == nullptr) {
    addition = "[mcp_servers]\n\n" + entry;
  } else if (const toml::table* table = servers->as_table(); table != nullptr && !table->is_inline()) {
    // An entry that is already there counts as installed, whatever its command; the JSON path
    // overwrites it instead.
    if (table->contains("zorvyn")) return {};
    addition = entry;
  } else {
    return {};  // an inline table or another value: left as the user wrote it
  }

  std::string out = *text;
  // Leaves one blank line before the addition even when the last line had no newline: "a = 1"
  // becomes "a = 1\n\n" first. An empty file gets no leading blank line.
  if (!out.empty()) {
    if (out.back() != '\n') out += '\n';
    out += '\n';
  }
  out += addition;
  // The appended table must read back as the entry; a layout the append cannot extend is refused.
  auto check = parse_toml(out);
  // Parses the combined text before anything is written. The view points into `check`, which
  // therefore has to stay alive until the comparison below.
  const std::optional<std::string_view> command =
      check ? (*check)["mcp_servers"]["zorvyn"]["command"].value<std::string_view>() : std::nullopt;
  if (!command || *command != exe_path)
    return fail(
        "Failed to write config file: the entry cannot be appended to this file's \"mcp_servers\" table");
  return replace_file(path, out, "Failed to write config file: ", "Failed to write config file: ");
}

// OpenCode takes the program and its argument in one array, while the other tools take them as
// separate "command" and "args" members.
json entry_for(AiTool tool, std::string_view exe_path) {
  if (tool == AiTool::OpenCode)
    return json{{"type", "local"},
                {"command", json::array({exe_path, "--mcp"})},
                {"enabled", true},
                {"environment", json::object()}};
  return json{{"command", exe_path}, {"args", json::array({"--mcp"})}};
}

}  // namespace

Result<fs::path> ai_tool_config_path(AiTool tool) {
  if (tool == AiTool::Cursor) {
    const fs::path config = platform::DataDirs::config_dir();
    // A relative path is refused, as it would depend on the current directory. The parent is used
    // because the tool's folder lies beside this program's: /home/u/.config/x leads to
    // /home/u/.config.
    if (!config.has_parent_path() || config.parent_path().empty() || !config.is_absolute())
      return fail("Cannot determine local app data directory");
    return config.parent_path() /
           "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/cline_mcp_settings.json";
  }
  const fs::path home = platform::DataDirs::home_dir();
  if (home.empty() || !home.is_absolute()) return fail("Cannot determine home directory");
  switch (tool) {
    case AiTool::Claude:
      return home / ".claude.json";
    case AiTool::OpenCode:
      return home / ".config/opencode/opencode.json";
    // Only Codex gets here, because Cursor has already returned above.
    default:
      return home / ".codex/config.toml";
  }
}

Result<void> install_mcp_config(AiTool tool, const fs::path& target, std::string_view exe_path) {
  if (tool == AiTool::Codex) return install_toml(target, exe_path);
  return install_json(target, tool == AiTool::OpenCode ? "mcp" : "mcpServers", entry_for(tool, exe_path));
}

Result<void> install_mcp(AiTool tool, std::string_view exe_path) {
  // The AI tool will later start whatever is written here: only this program itself qualifies.
  auto self = platform::executable_path();
  std::error_code ec;
  // The plain comparison comes first; equivalent then accepts another spelling or a link that
  // reaches the same file. With the error_code overload, a path that does not exist gives false
  // instead of throwing. If the own path is unknown, nothing is accepted.
  const bool ours = self && (exe_path == self->native() ||
                             (!exe_path.empty() && fs::equivalent(fs::path(exe_path), *self, ec)));
  if (!ours) return fail("invalid executable path: not this program's executable");
  auto target = ai_tool_config_path(tool);
  if (!target) return std::unexpected(target.error());
  return install_mcp_config(tool, *target, exe_path);
}

Result<std::string> get_executable_path() {
  auto self = platform::executable_path();
  if (!self) return fail("Failed to get executable path: ", self.error());
  return util::path_to_utf8_lossy(*self);
}

}  // namespace zorvyn::mcp
