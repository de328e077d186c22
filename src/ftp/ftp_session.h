#pragma once
// FTP browser sessions by `ftpId`, the folder listing, the tree deletion and the connection test.
//
// FTP_SESSIONS is one process-wide table (created on first use, never torn down). Its lock is held
// only to insert, look up or remove an entry, except in ftp_disconnect, which keeps it while it
// waits for the session and sends QUIT. Each FtpSession has its own lock, held for one whole
// operation (a listing, a tree deletion, an item command): operations on one session run one
// after another, sessions run side by side. Lock order: table, then session.
//
// All functions block on the network; call them from the blocking pool, never from a runtime
// worker. Passwords never appear in errors.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ftp/ftp_client.h"
#include "transfer/dir_entry.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::ftp {

struct FtpConnectArgs {
  std::string ftp_id;
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> vault_id;  // when given, its secret is the password
};

// One logged-in control connection and the settings it was made with (the password resolved, so
// a login again does not depend on the vault). The socket closes when the last reference goes;
// dropping a session never sends QUIT.
struct FtpSession final {
  FtpSession(FtpStream s, FtpConnectArgs settings) : settings(std::move(settings)), stream(std::move(s)) {}
  const FtpConnectArgs settings;
  Mutex mutex;
  FtpStream stream GUARDED_BY(mutex);
};

// Errors: "FTP session not found — try reconnecting".
Result<std::shared_ptr<FtpSession>> get_ftp_session(std::string_view ftp_id);

// A new control connection logged in with `settings` (password resolved), in binary mode.
// Errors: "failed to connect to {}: {}", "FTP handshake failed: {}", "FTP login failed: {}".
Result<FtpStream> ftp_login(const FtpConnectArgs& settings);

// Runs `body` with the session's stream under its lock. When it fails because the server had
// closed the control connection before answering any of its commands (its idle time-out: 421,
// end of file, a reset), the session logs in again once with its saved settings and `body` runs
// once more; a failed login again or a second failure answers as the first attempt did.
template <typename F>
auto with_ftp_session(std::string_view ftp_id, F&& body) -> decltype(body(std::declval<FtpStream&>())) {
  auto found = get_ftp_session(ftp_id);
  if (!found) return std::unexpected(found.error());
  FtpSession& session = **found;
  MutexLock lock(session.mutex);
  const uint64_t answered = session.stream.replies_read();
  auto first = body(session.stream);
  // Only an operation the server answered nothing of runs again: one that got as far as a reply
  // (a DELE, a RNFR, part of a recursive delete) may have changed files, and must not run twice.
  if (first || !session.stream.closed_by_server() || session.stream.replies_read() != answered) return first;
  auto fresh = ftp_login(session.settings);
  if (!fresh) return first;
  session.stream = std::move(*fresh);
  return body(session.stream);
}

// Logs in (then asks for binary transfers, since the protocol's default type rewrites line
// ends) and stores the session under `ftpId`, replacing an earlier one without QUIT. A failure
// leaves the table as it was. Errors: the vault lookup's text, "failed to connect to {}: {}",
// "FTP handshake failed: {}", "FTP login failed: {}".
Result<void> ftp_connect(const FtpConnectArgs& args);

// Removes the session and says QUIT on it (its outcome ignored). Unknown ids are not an error.
void ftp_disconnect(std::string_view ftp_id);

// Lists `path` (trimmed; absent or blank: the server's working folder). Errors: the session
// lookup's, "pwd failed: {}", "failed to open {}: {}", "failed to list {}: {}".
Result<transfer::TransferDirSnapshot> ftp_list_dir(std::string_view ftp_id,
                                                   const std::optional<std::string>& path);

// Empties `path` depth first and removes it: CWD, LIST, DELE per file or link (a refused DELE
// does not stop the walk), recursion per folder, CDUP, RMD. The folder that was named is the one
// deleted, also for a relative path. Errors: "cwd {} failed: {}", "list {} failed: {}",
// "cdup after emptying {} failed: {}", "rmdir {} failed: {}", kWalkTooDeepText past kMaxWalkDepth
// levels and "list {} failed: " + kListingTooLargeText past kMaxListingEntries folders waiting on
// the walk (a server can serve an endless or endlessly wide chain of folders); the first one ends
// the walk and nothing is rolled back.
Result<void> ftp_delete_dir_recursive(FtpStream& stream, std::string_view path);

struct FtpTestResult {
  bool ok = false;
  std::string message;
  nlohmann::json to_json() const;
};

// A short-lived login with 10 s time-outs: "Connected — home directory: {}" or a failure
// answer ("Failed to connect to {}: {}", "FTP handshake failed: {}", "Login failed: {}").
// Errors (the command fails): the vault lookup's text, "could not resolve {}".
Result<FtpTestResult> ftp_test_connection(std::string_view host, uint16_t port, std::string_view username,
                                          const std::optional<std::string>& password,
                                          const std::optional<std::string>& vault_id);

}  // namespace zorvyn::ftp
