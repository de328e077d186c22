#pragma once
// The audit log: security-relevant actions as JSON lines in "audit.log.jsonl" in the state folder,
// cut to the newest `auditSettings.maxAuditLogLines` lines after every append.
//
// Any thread, any process: appends and cuts take a process mutex and an flock on
// "audit.log.jsonl.lock", and each line goes out in one O_APPEND write, so lines never mix and a line
// appended by another process is never lost to a cut. The line count is kept between appends and
// trusted only while the file's identity (device, inode, size, mtime) is what this process last saw.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::audit {

inline constexpr std::uint32_t kDefaultMaxLines = 5000;
inline constexpr std::uint32_t kMinMaxLines = 100;
inline constexpr std::uint32_t kMaxMaxLines = 50'000;
inline constexpr std::uint64_t kDefaultReadLimit = 2000;
// MCP details quote at most this many characters of a command.
inline constexpr std::size_t kMaxQuotedCommandChars = 200;

struct AuditEvent {
  std::uint64_t ts = 0;  // Unix milliseconds
  std::string event;
  std::string user;
  std::string host;
  std::string detail;
  std::optional<std::string> session_id;

  // Compact JSON, keys in field order, `sessionId` left out when absent.
  nlohmann::ordered_json to_json() const;
};

std::filesystem::path audit_log_path();

// Appends one record and cuts the log. Never fails: trouble goes to standard error as
// "[audit] failed to open audit log: {}" or "[audit] failed to write audit event: {}".
void audit_log_event(std::string_view event, std::string_view user, std::string_view host,
                     std::string_view detail, std::optional<std::string_view> session_id = {});

// The newest `limit` lines (default 2000), newest first, unreadable lines skipped but counted.
// A missing log is an empty list. Errors: "open: {}", "read: {}".
Result<std::vector<AuditEvent>> audit_log_read(std::optional<std::uint64_t> limit);

// Empties the log (creating it). Error: "clear: {}".
Result<void> audit_log_clear();

// One line of the log as a record: an object (keys in any order, extra keys ignored, a repeated key
// refused, null sessionId = absent) or an array of the six values in field order.
std::optional<AuditEvent> parse_audit_line(std::string_view line);

// The configured maximum clamped to 100..50000; 5000 when unset.
std::uint32_t clamp_max_lines(std::optional<std::uint32_t> configured);

// A command quoted in an MCP detail: its first 200 characters, then "…" when it was longer.
std::string audit_command_excerpt(std::string_view command);

}  // namespace zorvyn::audit
