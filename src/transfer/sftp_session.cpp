// SFTP sessions over the SSH layer: the call lock, channels, files, the session table and the
// connect.
#include "transfer/sftp_session.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <unordered_map>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/vault_session.h"
#include "platform/data_dirs.h"
#include "platform/tcp.h"
#include "ssh/keys.h"
#include "ssh/ssh_session.h"
#include "util/no_destructor.h"

namespace zorvyn::transfer {
namespace {

// The SFTP status code is the index, so the order of the table matters: 3 gives "permission
// denied". Codes from 22 up have no entry, and 0 is left out as well because a text is wanted only
// after a failure.
std::string_view sftp_status_text(unsigned long status) {
  static constexpr std::string_view texts[] = {"ok",
                                               "end of file",
                                               "no such file",
                                               "permission denied",
                                               "failure",
                                               "bad message",
                                               "no connection",
                                               "connection lost",
                                               "operation unsupported",
                                               "invalid handle",
                                               "no such path",
                                               "file already exists",
                                               "file is write protected",
                                               "no media available",
                                               "no space on filesystem",
                                               "quota exceeded",
                                               "unknown principal",
                                               "lock conflict",
                                               "directory not empty",
                                               "not a directory",
                                               "invalid filename",
                                               "link loop"};
  return status < std::size(texts) && status > 0 ? texts[status] : "unknown error";
}

// LIBSSH2_ERROR_SFTP_PROTOCOL says only that the server answered with a status; the status itself
// is kept on the SFTP instance, so a missing file becomes "[SFTP(2)] no such file". Without an
// instance, as while one is being opened, the session's message is used. Call it under the same
// hold of the call lock as the failed call, or another call may have replaced both.
std::string session_error_text(LIBSSH2_SESSION* s, LIBSSH2_SFTP* sftp, int code) {
  if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
    const unsigned long status = libssh2_sftp_last_error(sftp);
    return fmt::format("[SFTP({})] {}", status, sftp_status_text(status));
  }
  char* msg = nullptr;
  int len = 0;
  // The last argument 0 asks for no copy: msg points into memory the session owns, so it is
  // formatted into a string at once.
  libssh2_session_last_error(s, &msg, &len, 0);
  return fmt::format("[Session({})] {}", code, msg && len > 0 ? std::string_view(msg, len) : "unknown error");
}

// A path with a NUL would be cut short by the server and name another file.
Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return fail("[Session(-34)] provided data contained a nul byte and could not be used as as string");
  return {};
}

// Reads a field only if its flag bit is set; without the bit libssh2 has nothing from the server
// to put there.
SftpAttrs from_raw(const LIBSSH2_SFTP_ATTRIBUTES& a) {
  SftpAttrs out;
  if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) out.size = a.filesize;
  if (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) out.permissions = static_cast<uint32_t>(a.permissions);
  if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) out.mtime = a.mtime;
  return out;
}

// The table holds one share of each session and a lookup hands out another, so a session taken out
// of the table lives on until its last user lets go.
struct SessionTable {
  Mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<SftpSession>> sessions GUARDED_BY(mutex);
};

SessionTable& table() {
  static util::NoDestructor<SessionTable> t;  // never torn down: jobs may hold sessions at exit
  return *t;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// --- call lock ----------------------------------------------------------------------------------

void FifoLock::lock() {
  // Serves callers in order of arrival. With serving_ at 3 and next_ at 5, a caller draws ticket 5
  // and waits for two unlocks. A plain mutex may let the thread that just released it take it
  // again at once, which could starve the others. mutex_ guards only the two counters and is not
  // held while the caller owns the lock.
  MutexLock lock(mutex_);
  const uint64_t ticket = next_++;
  while (serving_ != ticket) turn_.wait(mutex_);
}

void FifoLock::unlock() {
  {
    MutexLock lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters because only the one holding the next ticket may go on; notify_one could
  // wake another, which would sleep again and leave the lock unused.
  turn_.notify_all();
}

SftpConn::SftpConn(std::unique_ptr<ssh::Session> session) : session_(std::move(session)) {}
SftpConn::~SftpConn() = default;
LIBSSH2_SESSION* SftpConn::raw() const { return session_->raw(); }

std::string SftpConn::error_text(LIBSSH2_SFTP* sftp, int code) const {
  return session_error_text(session_->raw(), sftp, code);
}

bool SftpConn::reserve_extra_channel() {
  int open = channels_.load();
  // A failed exchange reloads `open`, so the limit is tested against the current count each time.
  // A test followed by a separate increment would let two threads both take the last slot.
  while (open < kSftpExtraChannelBudget)
    if (channels_.compare_exchange_weak(open, open + 1)) return true;
  return false;
}

// Repeats fn until it answers something other than EAGAIN, so fn has to pass the same arguments on
// each attempt. Negative results become error texts while the lock is still held.
Result<long> SftpConn::run(const std::function<long()>& fn, LIBSSH2_SFTP* sftp, bool pointer_call) {
  LIBSSH2_SESSION* s = session_->raw();
  // Set before the call lock is taken, so waiting in line for it uses up the time too. At least
  // one attempt is made all the same, as the deadline is tested only after EAGAIN.
  const auto deadline = std::chrono::steady_clock::now() + kSftpCallTimeout;
  MutexLock lock(call_lock_);
  while (true) {
    const long rc = fn();
    // For a pointer call a nonzero rc says only that there is no pointer; whether to retry is in
    // the session's last error.
    const int code = pointer_call && rc != 0 ? libssh2_session_last_errno(s) : static_cast<int>(rc);
    if (code != LIBSSH2_ERROR_EAGAIN) {
      if (rc >= 0) return rc;
      return fail(session_error_text(s, sftp, code));
    }
    if (std::chrono::steady_clock::now() > deadline)
      return fail(fmt::format("[Session({})] Timed out waiting for the server", LIBSSH2_ERROR_TIMEOUT));
    const int dirs = libssh2_session_block_directions(s);
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
      // A partly sent packet must be finished before anyone sends another: keep the lock.
      platform::wait_socket(session_->socket(), true, nullptr, kSftpInboundPoll);
    } else {
      // Nothing of this request is half sent, so others may use the session until the answer
      // comes.
      lock.unlock();
      platform::wait_socket(session_->socket(), false, nullptr, kSftpInboundPoll);
      lock.lock();
    }
  }
}

// --- files and channels -------------------------------------------------------------------------

SftpFile::~SftpFile() { (void)close(); }

Result<size_t> SftpFile::read(char* buf, size_t len) {
  // sftp_ goes along so that a refusal by the server is reported with its SFTP status. 0 bytes
  // means the end of the file.
  auto n = conn_->call([&] { return libssh2_sftp_read(handle_, buf, len); }, sftp_);
  if (!n) return std::unexpected(n.error());
  return static_cast<size_t>(*n);
}

Result<void> SftpFile::write(std::string_view data, const std::function<void(size_t)>& on_acked) {
  // One call may take less than it was offered: if 60 of 100 bytes are acknowledged, the next call
  // offers the last 40, and on_acked hears 60 and then 40. After an error, the sum it has heard is
  // what the server confirmed. Empty data makes no call at all.
  while (!data.empty()) {
    auto n = conn_->call([&] { return libssh2_sftp_write(handle_, data.data(), data.size()); }, sftp_);
    if (!n) return std::unexpected(n.error());
    data.remove_prefix(static_cast<size_t>(*n));
    if (on_acked && *n > 0) on_acked(static_cast<size_t>(*n));
  }
  return {};
}

Result<void> SftpFile::close() {
  // A null handle means already closed, which lets the destructor run after an explicit close.
  if (!handle_) return {};
  auto r = conn_->call([&] { return libssh2_sftp_close_handle(handle_); }, sftp_);
  // Cleared even if the close failed, so that the destructor does not pass the same handle to
  // libssh2 again. Callers who need the error must close explicitly, as the destructor drops it.
  handle_ = nullptr;
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::unique_ptr<SftpChannel>> SftpChannel::open(std::shared_ptr<SftpConn> conn) {
  LIBSSH2_SESSION* s = conn->raw();
  // No instance is passed for errors since it does not exist yet; they come from the session's
  // message.
  auto sftp = conn->call_ptr<LIBSSH2_SFTP>([&] { return libssh2_sftp_init(s); });
  if (!sftp) return fail("SFTP subsystem error: ", sftp.error());
  // Counted only after the init has succeeded, to match the channel_closed() in the destructor,
  // which runs only for a channel that was built.
  conn->channel_opened();
  return std::unique_ptr<SftpChannel>(new SftpChannel(std::move(conn), *sftp));
}

SftpChannel::~SftpChannel() {
  (void)conn_->call([&] { return libssh2_sftp_shutdown(sftp_); });
  // After the shutdown, so the slot is not offered again while the server may still count the
  // channel as open.
  conn_->channel_closed();
}

Result<SftpAttrs> SftpChannel::stat(std::string_view path, bool follow_links) {
  if (auto c = check_path(path); !c) return std::unexpected(c.error());
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  auto r = conn_->call(
      [&] {
        // LSTAT describes a symbolic link itself, STAT the file it points to.
        return libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                    follow_links ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs);
      },
      sftp_);
  if (!r) return std::unexpected(r.error());
  return from_raw(attrs);
}

Result<std::unique_ptr<SftpFile>> SftpChannel::open_file(std::string_view path, unsigned long flags,
                                                         long mode) {
  if (auto c = check_path(path); !c) return std::unexpected(c.error());
  auto handle = conn_->call_ptr<LIBSSH2_SFTP_HANDLE>(
      [&] {
        return libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), flags, mode,
                                    LIBSSH2_SFTP_OPENFILE);
      },
      sftp_);
  if (!handle) return std::unexpected(handle.error());
  // The file goes on using this channel's instance, so it has to be closed before the channel is
  // destroyed.
  return std::make_unique<SftpFile>(conn_, sftp_, *handle);
}

Result<void> SftpChannel::mkdir(std::string_view path, long mode) {
  if (auto c = check_path(path); !c) return c;
  auto r = conn_->call(
      [&] { return libssh2_sftp_mkdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), mode); },
      sftp_);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> SftpChannel::unlink(std::string_view path) {
  if (auto c = check_path(path); !c) return c;
  auto r = conn_->call(
      [&] { return libssh2_sftp_unlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size())); }, sftp_);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Removes an empty folder only; the caller has to clear its entries first.
Result<void> SftpChannel::rmdir(std::string_view path) {
  if (auto c = check_path(path); !c) return c;
  auto r = conn_->call(
      [&] { return libssh2_sftp_rmdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size())); }, sftp_);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> SftpChannel::rename(std::string_view from, std::string_view to) {
  // Both paths are checked before anything is sent, so a bad target leaves the source where it is.
  if (auto c = check_path(from); !c) return c;
  if (auto c = check_path(to); !c) return c;
  auto r = conn_->call(
      [&] {
        return libssh2_sftp_rename_ex(
            sftp_, from.data(), static_cast<unsigned>(from.size()), to.data(),
            static_cast<unsigned>(to.size()),
            LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
      },
      sftp_);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> SftpChannel::set_permissions(std::string_view path, uint32_t mode) {
  if (auto c = check_path(path); !c) return c;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  // The flag tells the server which fields to change: size, owner and times keep their values
  // although the struct holds zeros for them.
  attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
  attrs.permissions = mode;
  auto r = conn_->call(
      [&] {
        return libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                    LIBSSH2_SFTP_SETSTAT, &attrs);
      },
      sftp_);
  if (!r) return std::unexpected(r.error());
  return {};
}

// --- table --------------------------------------------------------------------------------------

std::shared_ptr<SftpSession> sftp_sessions_get(std::string_view sftp_id) {
  SessionTable& t = table();
  MutexLock lock(t.mutex);
  auto it = t.sessions.find(std::string(sftp_id));
  // The shared pointer is copied while the lock is held, so a disconnect on another thread cannot
  // free the session under the caller. An unknown id gives null.
  return it == t.sessions.end() ? nullptr : it->second;
}

void sftp_sessions_put(std::string sftp_id, std::shared_ptr<SftpSession> session) {
  SessionTable& t = table();
  MutexLock lock(t.mutex);
  // An id already in use gets the new session; whoever still holds the earlier one keeps it.
  t.sessions[std::move(sftp_id)] = std::move(session);
}

void sftp_disconnect(std::string_view sftp_id) {
  std::shared_ptr<SftpSession> gone;  // freed after the table's lock is released
  SessionTable& t = table();
  MutexLock lock(t.mutex);
  auto it = t.sessions.find(std::string(sftp_id));
  if (it == t.sessions.end()) return;
  // Erasing the entry directly could run the session's destructor under the table's lock. `gone`
  // is declared before `lock`, and locals are destroyed in reverse order, so the lock goes first.
  gone = std::move(it->second);
  t.sessions.erase(it);
}

// --- connect ------------------------------------------------------------------------------------

namespace {

// The SSH layer's own wording of two steps, in the words the file browser shows.
Error reword(const Error& e) {
  // Picks by error kind, not by text; kinds other than these two pass through unchanged.
  if (e.is(ErrorKind::Handshake)) return {"SSH handshake failed: " + std::string(e.cause())};
  if (e.is(ErrorKind::SessionStart)) return {"failed to create SSH session: " + std::string(e.cause())};
  return e;
}

Error key_auth_error(const Error& e) {
  // A rejected key keeps its own message; other errors get the prefix that names the failed step.
  return e.is(ErrorKind::KeyRejected) ? e : Error{"Key auth failed: " + e.message};
}

}  // namespace

// The order is the point: open the transport, check the host key, log in, switch to non-blocking,
// then publish the session. Each failure returns before sftp_sessions_put(), so an id never leads
// to a session whose login failed here. No SFTP channel is opened yet; SftpChannel::open() does
// that on the shared connection.
Result<void> sftp_connect(const SftpConnectArgs& args) {
  ssh::ensure_ssh_library();
  std::optional<std::string> password = args.password, key_value = args.key_value;
  // The stored secret replaces what the caller passed: the key text for "key", otherwise the
  // password. With a key, args.password is untouched and still serves as the passphrase.
  if (args.vault_id) {
    auto secret = config::lookup_vault_secret(*args.vault_id);
    if (!secret) return std::unexpected(secret.error());
    (args.security_type == "key" ? key_value : password) = std::move(*secret);
  }
  ssh::SshTimings timings;
  timings.connect_timeout_ms = std::chrono::milliseconds(kSftpConnectTimeout).count();
  auto session = ssh::ssh_open_session(args.host, args.port, timings);
  if (!session) return std::unexpected(reword(session.error()));
  ssh::Session& s = **session;
  s.set_timeout(kSftpCallTimeout);

  // No credential leaves before the server has proved it is the one the user trusted.
  auto fingerprint = ssh::host_key_fingerprint(s);
  // Without the config there are no known hosts to compare with, so a load failure ends the
  // connect instead of skipping the check.
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  // A fingerprint that could not be obtained counts as Unknown and is refused below like a host
  // never seen.
  const auto status = fingerprint
                          ? ssh::check_known_host(config->knownHosts, args.host, args.port, *fingerprint)
                          : ssh::HostKeyStatus::Unknown;
  if (status == ssh::HostKeyStatus::Unknown)
    return fail(
        fmt::format("Host {}:{} is not trusted: its host key is not in the known hosts. Connect to it once "
                    "in an SSH terminal to verify and accept the key.",
                    args.host, args.port));
  if (status == ssh::HostKeyStatus::Changed)
    return fail(
        fmt::format("The host key of {}:{} has changed since it was accepted. Someone may be intercepting "
                    "the connection; refusing to connect.",
                    args.host, args.port));

  if (args.security_type == "key") {
    // For key login the password field carries the key's passphrase. An absent one stays absent,
    // which differs from an empty passphrase.
    const std::optional<std::string_view> passphrase =
        password ? std::optional<std::string_view>(*password) : std::nullopt;
    // Key text wins over key_path if both are given, so a key from the vault does too.
    if (key_value) {
      if (auto r = ssh::auth_with_key_text(s, args.username, ssh::normalize_key_text(*key_value), passphrase);
          !r)
        return std::unexpected(key_auth_error(r.error()));
    } else if (args.key_path) {
      if (auto r = ssh::auth_with_key_file(
              s, args.username,
              platform::expand_tilde(*args.key_path, platform::TildeSeparators::slash_or_backslash),
              passphrase);
          !r)
        return std::unexpected(key_auth_error(r.error()));
    } else {
      return fail("key_path or key_value is required for key auth");
    }
  } else if (auto r = ssh::auth_password(s, args.username, password.value_or("")); !r) {
    return fail("Authentication failed");
  }
  // Asks the session itself, so that success does not rest on the login call's return value alone.
  if (!ssh::session_authenticated(s)) return fail("authentication failed");
  // Only after the login. From here on libssh2 answers EAGAIN instead of blocking, which
  // SftpConn::run() and the pipeline need in order to release the call lock while they wait.
  s.set_blocking(false);
  sftp_sessions_put(args.sftp_id,
                    std::make_shared<SftpSession>(std::make_shared<SftpConn>(std::move(*session))));
  return {};
}

// --- remote paths -------------------------------------------------------------------------------

std::string remote_join(std::string_view folder, std::string_view name) {
  // An absolute name replaces the folder: "/srv" and "/etc" give "/etc".
  if (!name.empty() && is_sep(name.front())) return std::string(name);
  // "/srv/" and "a" give "/srv/a" without a second slash, and an empty folder gives "a", which
  // stays relative instead of becoming "/a".
  if (folder.empty() || is_sep(folder.back())) return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

// The last component, with trailing separators ignored: "/srv/logs/" shrinks to "/srv/logs", the
// cut falls at 4 and "logs" remains. A path of separators only has no name.
std::optional<std::string> remote_name(std::string_view path) {
  while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // ".." points to a parent and is not the name of an entry.
  if (name == "..") return std::nullopt;
  return std::string(name);
}

std::optional<std::string> remote_parent(std::string_view path) {
  while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  size_t cut = path.find_last_of("/\\");
  // A bare name such as "a" has the empty, relative folder as its parent; nullopt is kept for the
  // root and for an empty path, which have none.
  if (cut == std::string_view::npos) return std::string();
  // For "/srv//logs" the cut at 5 leaves "/srv/", and the loop below trims it to "/srv".
  std::string_view parent = path.substr(0, cut);
  while (!parent.empty() && is_sep(parent.back())) parent.remove_suffix(1);
  // For "/srv" nothing is left before the cut, which means the root and not the relative folder
  // that an empty string stands for.
  return parent.empty() ? std::string("/") : std::string(parent);
}

// Accepts a single path component only. Joined to a local folder, an empty name or "." would mean
// the folder itself, ".." would climb out of it, a slash would reach into another folder, and a
// NUL would end the name early in C file calls.
bool safe_local_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace zorvyn::transfer
