/*
 * Keeps the live FTP sessions by id and does the work that concerns a whole connection or folder.
 * Connecting resolves the password, logs in and only then enters the session in the table, so the
 * table never holds one that failed to log in. Commands find their session there and use its
 * stream one at a time under the session's own mutex. Listing and recursive deletion both read the
 * server's lines through parse_list_line. The connection test uses a stream of its own and leaves
 * the table alone.
 */
#include "ftp/ftp_session.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "config/vault_session.h"
#include "ftp/ftp_listing.h"
#include "util/no_destructor.h"
#include "util/remote_limits.h"
#include "util/unicode.h"

namespace zorvyn::ftp {
namespace {

using std::chrono::seconds;

constexpr seconds kTestTimeout{10};

// The mutex guards the map only; each session has its own for its stream. Entries are shared
// pointers, so a session taken from the map stays alive after its entry is gone.
struct SessionTable {
  Mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<FtpSession>> sessions GUARDED_BY(mutex);
};

SessionTable& ftp_sessions() {
  static util::NoDestructor<SessionTable> table;  // never torn down: sessions may outlive static destruction
  return *table;
}

Result<std::string> resolve_password(const std::optional<std::string>& password,
                                     const std::optional<std::string>& vault_id) {
  // A vault id wins over a password given beside it. With neither, the password is empty.
  if (vault_id) return config::lookup_vault_secret(*vault_id);
  return password.value_or(std::string());
}

int64_t now_seconds() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Resolves and tries each address in the resolver's order; the last failure is the one reported.
Result<platform::TcpSocket> tcp_connect_first_addr(std::string_view host, uint16_t port) {
  auto addresses = platform::resolve_tcp(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  // Stands as the error when the resolver answers an empty list.
  Error last{"no addresses found"};
  for (const auto& a : *addresses) {
    auto s = platform::TcpSocket::connect(a, platform::TcpSocket::Duration{0});
    if (s) return s;
    last = s.error();
  }
  return std::unexpected(last);
}

}  // namespace

Result<std::shared_ptr<FtpSession>> get_ftp_session(std::string_view ftp_id) {
  auto& table = ftp_sessions();
  MutexLock lock(table.mutex);
  auto it = table.sessions.find(std::string(ftp_id));
  if (it == table.sessions.end()) return fail("FTP session not found — try reconnecting");
  // Copies the pointer under the lock; the caller locks the session itself afterwards, with the
  // table free again for others.
  return it->second;
}

// Looks at settings.password only and ignores vault_id, so a vault secret must be resolved
// beforehand, as ftp_connect does.
Result<FtpStream> ftp_login(const FtpConnectArgs& settings) {
  const std::string address = fmt::format("{}:{}", settings.host, settings.port);
  auto socket = tcp_connect_first_addr(settings.host, settings.port);
  if (!socket) return fail(fmt::format("failed to connect to {}: ", address), socket.error());
  (void)socket->set_no_delay(true);
  // Set before the welcome is read, so a server that accepts the connection but stays silent
  // cannot block the login for good.
  socket->set_timeouts(kSessionIoTimeout, kSessionIoTimeout);

  auto stream = FtpStream::connect_welcome(std::move(*socket));
  if (!stream) return fail("FTP handshake failed: ", stream.error());
  if (auto login = stream->login(settings.username, settings.password.value_or("")); !login)
    return fail("FTP login failed: ", login.error());
  // The protocol's default type is ASCII, in which servers rewrite line ends and refuse SIZE:
  // binary files would arrive corrupted. A server that refuses TYPE I stays usable for listings.
  (void)stream->binary_mode();
  return stream;
}

Result<void> ftp_connect(const FtpConnectArgs& args) {
  auto password = resolve_password(args.password, args.vault_id);
  if (!password) return std::unexpected(password.error());
  FtpConnectArgs settings = args;
  // The session keeps settings with the resolved password and no vault id, so they suffice for
  // another ftp_login without the vault.
  settings.password = std::move(*password);
  settings.vault_id.reset();
  auto stream = ftp_login(settings);
  if (!stream) return std::unexpected(stream.error());

  auto session = std::make_shared<FtpSession>(std::move(*stream), std::move(settings));
  auto& table = ftp_sessions();
  // Locked only now, after all network work, so a slow server does not hold up the other sessions.
  MutexLock lock(table.mutex);
  // An id already in use gets the new session; whoever still holds the old one from
  // get_ftp_session keeps it alive.
  table.sessions[args.ftp_id] = std::move(session);
  return {};
}

void ftp_disconnect(std::string_view ftp_id) {
  auto& table = ftp_sessions();
  MutexLock lock(table.mutex);
  auto it = table.sessions.find(std::string(ftp_id));
  // An unknown id is no error, so disconnecting twice does no harm.
  if (it == table.sessions.end()) return;
  // Moved out before the erase, which would otherwise drop the table's reference.
  auto session = std::move(it->second);
  table.sessions.erase(it);
  // Waits for a running command, so QUIT cannot fall into the middle of its exchange. The table's
  // mutex is still held here, so code holding a session's mutex must not take the table's, or the
  // two could deadlock.
  MutexLock session_lock(session->mutex);
  (void)session->stream.quit();
}

Result<transfer::TransferDirSnapshot> ftp_list_dir(std::string_view ftp_id,
                                                   const std::optional<std::string>& path) {
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<transfer::TransferDirSnapshot> {
    std::string requested;
    const std::string_view trimmed = path ? util::trim_unicode(*path) : std::string_view();
    if (!trimmed.empty()) {
      requested = std::string(trimmed);
    } else {
      // Without a path the session's current folder is listed, which earlier commands may have
      // changed.
      auto home = stream.pwd();
      if (!home) return fail("pwd failed: ", home.error());
      requested = std::move(*home);
    }
    // Also covers a folder name that came from the server's own PWD answer.
    if (!is_safe_command_text(requested)) return fail("invalid path: " + requested);
    if (auto cwd = stream.cwd(requested); !cwd)
      return fail(fmt::format("failed to open {}: ", requested), cwd.error());
    // Asked again after the CWD, so a relative request turns into the path the server reports,
    // from which the entry paths are built. If PWD fails, the requested text serves instead.
    auto resolved = stream.pwd();
    const std::string folder = resolved ? std::move(*resolved) : requested;

    auto lines = stream.list();
    if (!lines) return fail(fmt::format("failed to list {}: ", folder), lines.error());

    transfer::TransferDirSnapshot snapshot;
    snapshot.path = folder;
    snapshot.parent_path = ftp_parent_path(folder);
    // Read once, so all yearless dates in this listing are judged against the same moment.
    const int64_t now = now_seconds();
    for (const auto& line : *lines) {
      auto parsed = parse_list_line(line, now);
      // Lines that are no entry, such as a "total" heading, are left out without failing the
      // listing.
      if (!parsed) continue;
      transfer::TransferDirEntry e;
      // Must come before the next line, which moves the name away.
      e.path = ftp_join_path(folder, parsed->name);
      e.name = std::move(parsed->name);
      e.is_dir = parsed->is_dir;
      e.is_symlink = parsed->is_symlink;
      e.size = parsed->size;
      e.modified_ms = parsed->modified_ms;
      snapshot.entries.push_back(std::move(e));
    }
    transfer::sort_dir_entries(snapshot.entries);
    return snapshot;
  });
}

namespace {

// Folder names the walk still has to visit, over every level it is inside: an endless or very wide
// remote tree must not pile up listings level on level.
struct FtpWalk {
  size_t waiting = 0;
};

// Empties a folder from the inside out: files and links first, then each subfolder by recursion,
// and last the folder itself, as RMD takes only an empty one. The first failing step ends the
// walk, and whatever was deleted up to then stays deleted.
Result<void> delete_dir_tree(FtpStream& stream, std::string_view path, int depth, FtpWalk& walk) {
  // The starting folder has depth 0. The limit ends the walk on a tree that never stops nesting.
  if (depth >= util::kMaxWalkDepth) return fail(util::kWalkTooDeepText);
  if (auto cwd = stream.cwd(path); !cwd) return fail(fmt::format("cwd {} failed: ", path), cwd.error());
  // A relative path names a folder below the current one; each recursion level changes that
  // folder, so children and the final RMD use the absolute path the server now reports.
  std::string folder(path);
  if (auto here = stream.pwd(); here && here->starts_with('/')) folder = std::move(*here);

  std::vector<std::string> folders;
  {
    auto lines = stream.list();
    if (!lines) return fail(fmt::format("list {} failed: ", path), lines.error());
    const int64_t now = now_seconds();
    for (const auto& line : *lines) {
      auto entry = parse_list_line(line, now);
      if (!entry) continue;
      const std::string child = ftp_join_path(folder, entry->name);
      if (entry->is_dir) {
        folders.push_back(child);
      } else {
        // Links are removed themselves, never followed; a file the server keeps makes the RMD
        // below fail, which names the folder.
        (void)stream.dele(child);
      }
    }
  }
  // With 3 subfolders found the count is 3; if the first of them holds 2 more it rises to 5, falls
  // back to 3 once those are gone, and to 2 when that first one is done.
  walk.waiting += folders.size();
  if (walk.waiting > util::kMaxListingEntries)
    return fail(fmt::format("list {} failed: {}", path, util::kListingTooLargeText));
  for (const std::string& child : folders) {
    if (auto r = delete_dir_tree(stream, child, depth + 1, walk); !r) return r;
    --walk.waiting;
  }
  // Steps out first, since a server may refuse to remove the folder the session is in.
  if (auto up = stream.cdup(); !up)
    return fail(fmt::format("cdup after emptying {} failed: ", path), up.error());
  if (auto rm = stream.rmd(folder); !rm) return fail(fmt::format("rmdir {} failed: ", path), rm.error());
  return {};
}

}  // namespace

// Each call starts its own count. The caller must have the stream to itself throughout, because
// the walk keeps changing the current folder.
Result<void> ftp_delete_dir_recursive(FtpStream& stream, std::string_view path) {
  FtpWalk walk;
  return delete_dir_tree(stream, path, 0, walk);
}

nlohmann::json FtpTestResult::to_json() const {
  nlohmann::json j;
  j["ok"] = ok;
  j["message"] = message;
  return j;
}

// A failed vault lookup or name resolution comes back as an error, while a failed connection,
// handshake or login is a normal result with ok false and a message.
Result<FtpTestResult> ftp_test_connection(std::string_view host, uint16_t port, std::string_view username,
                                          const std::optional<std::string>& password,
                                          const std::optional<std::string>& vault_id) {
  auto secret = resolve_password(password, vault_id);
  if (!secret) return std::unexpected(secret.error());
  const std::string address = fmt::format("{}:{}", host, port);
  auto addresses = platform::resolve_tcp(host, port);
  if (!addresses) return fail("could not resolve " + address);

  auto socket = platform::TcpSocket::connect(addresses->front(), kTestTimeout);
  if (!socket)
    return FtpTestResult{false, fmt::format("Failed to connect to {}: {}", address, socket.error().message)};
  // The same limit holds for each wait on the server's replies as for the connection attempt.
  socket->set_timeouts(kTestTimeout, kTestTimeout);
  (void)socket->set_no_delay(true);

  auto stream = FtpStream::connect_welcome(std::move(*socket));
  if (!stream) return FtpTestResult{false, "FTP handshake failed: " + stream.error().message};
  if (auto login = stream->login(username, *secret); !login)
    return FtpTestResult{false, "Login failed: " + login.error().message};
  auto home = stream->pwd();
  // The login has already succeeded, so a refused PWD does not fail the test; "/" is shown
  // instead.
  const std::string folder = home ? *home : std::string("/");
  (void)stream->quit();
  return FtpTestResult{true, "Connected — home directory: " + folder};
}

}  // namespace zorvyn::ftp
