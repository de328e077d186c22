#pragma once
// SFTP browser sessions: authenticated SSH connections kept under ids the page chooses, and the
// SFTP channels, files and folder reads that every SFTP operation works through.
//
// Two locks guard a session. The session lock (SftpSession::lock) serialises whole operations of
// the browser (a listing, an item command); a transfer job holds it only while it opens its own
// channel. The call lock (inside SftpConn) is held for each single libssh2 call, because a libssh2
// session is not thread-safe: the job's requests and a listing's then interleave call by call.
// The session runs non-blocking; a call that waits only for inbound data releases the call lock
// while it waits, so a slow reply to one user never stalls the others. The call lock is a FIFO
// ticket lock so a busy user cannot starve another.
//
// Remote error texts read "[SFTP(2)] no such file" for an SFTP status and "[Session(-9)] ..." for
// any other failure of the library.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/mutex.h"
#include "util/result.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;
struct _LIBSSH2_SFTP_HANDLE;

namespace zorvyn::ssh {
class Session;
}

namespace zorvyn::transfer {

// A blocking SSH or SFTP call that makes no progress for this long fails with the library's
// time-out error.
inline constexpr std::chrono::milliseconds kSftpCallTimeout{15000};
inline constexpr std::chrono::seconds kSftpConnectTimeout{10};
// While a call waits for inbound data without the call lock, it looks again at least this often:
// another thread may have read the reply off the socket for it.
inline constexpr std::chrono::milliseconds kSftpInboundPoll{10};
inline constexpr int kSftpExtraChannelBudget = 6;

// Mode bits of SFTP attributes.
inline constexpr uint32_t kTypeMask = 0xF000, kTypeDir = 0x4000, kTypeLink = 0xA000;

class CAPABILITY("mutex") FifoLock final {
 public:
  void lock() ACQUIRE();
  void unlock() RELEASE();

 private:
  Mutex mutex_;
  CondVar turn_;
  uint64_t next_ GUARDED_BY(mutex_) = 0;
  uint64_t serving_ GUARDED_BY(mutex_) = 0;
};

// One SSH connection and its call lock. Shared by the session table, every channel and file
// opened on it, so a replaced or removed session lives until its last user is done.
class SftpConn final {
 public:
  explicit SftpConn(std::unique_ptr<ssh::Session> session);
  ~SftpConn();
  SftpConn(const SftpConn&) = delete;
  SftpConn& operator=(const SftpConn&) = delete;

  // Runs `fn` (a libssh2 call answering an int/ssize_t code) until it stops answering EAGAIN;
  // on failure the error text is captured under the call lock. `sftp` (may be null) lets an SFTP
  // status turn into "[SFTP(n)] ...".
  template <typename F>
  Result<long> call(F&& fn, _LIBSSH2_SFTP* sftp = nullptr) {
    return run([&]() -> long { return static_cast<long>(fn()); }, sftp, false);
  }
  // For calls answering a pointer (null on failure, EAGAIN read from the session).
  template <typename T, typename F>
  Result<T*> call_ptr(F&& fn, _LIBSSH2_SFTP* sftp = nullptr) {
    T* out = nullptr;
    auto r = run(
        [&]() -> long {
          out = fn();
          return out ? 0 : -1;
        },
        sftp, true);
    if (!r) return std::unexpected(r.error());
    return out;
  }
  _LIBSSH2_SESSION* raw() const;
  // The text of a failed call's code ("[SFTP(2)] no such file", "[Session(-9)] ..."); call with the
  // call lock held, right after the call.
  std::string error_text(_LIBSSH2_SFTP* sftp, int code) const REQUIRES(call_lock_);

  // SFTP channels open on this connection. Servers limit the sessions of one connection (sshd's
  // MaxSessions, 10 by default), so extra channels that only speed an operation up are opened
  // while fewer than kSftpExtraChannelBudget are open, leaving room for new jobs and commands.
  void channel_opened() { ++channels_; }
  void channel_closed() { --channels_; }
  bool reserve_extra_channel();
  // Runs `fn` with the call lock held throughout (for library helpers that run whole exchanges).
  template <typename F>
  auto exclusive(F&& fn) {
    MutexLock lock(call_lock_);
    return fn(*session_);
  }

 private:
  friend class SftpPipeline;
  Result<long> run(const std::function<long()>& fn, _LIBSSH2_SFTP* sftp, bool pointer_call);
  std::unique_ptr<ssh::Session> session_;
  FifoLock call_lock_;
  std::atomic<int> channels_{0};
};

struct SftpAttrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> permissions;
  std::optional<uint64_t> mtime;
  bool is_dir() const { return permissions && (*permissions & kTypeMask) == kTypeDir; }
  bool is_link() const { return permissions && (*permissions & kTypeMask) == kTypeLink; }
};

struct SftpDirItem {
  std::string name;  // raw bytes as the server sent them
  SftpAttrs attrs;
};

class SftpFile final {
 public:
  SftpFile(std::shared_ptr<SftpConn> conn, _LIBSSH2_SFTP* sftp, _LIBSSH2_SFTP_HANDLE* handle)
      : conn_(std::move(conn)), sftp_(sftp), handle_(handle) {}
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;
  // Up to `len` bytes; 0 at the end.
  Result<size_t> read(char* buf, size_t len);
  // All of `data`, many requests in flight; `on_acked` sees each acknowledged piece's size.
  Result<void> write(std::string_view data, const std::function<void(size_t)>& on_acked = {});
  Result<void> close();

 private:
  std::shared_ptr<SftpConn> conn_;
  _LIBSSH2_SFTP* sftp_;
  _LIBSSH2_SFTP_HANDLE* handle_;
};

// The SFTP subsystem on a session; shut down when dropped.
class SftpChannel final {
 public:
  static Result<std::unique_ptr<SftpChannel>> open(std::shared_ptr<SftpConn> conn);
  ~SftpChannel();
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  Result<SftpAttrs> stat(std::string_view path, bool follow_links = true);
  Result<std::unique_ptr<SftpFile>> open_file(std::string_view path, unsigned long flags, long mode);
  Result<void> mkdir(std::string_view path, long mode);
  Result<void> unlink(std::string_view path);
  Result<void> rmdir(std::string_view path);
  Result<void> rename(std::string_view from, std::string_view to);
  Result<void> set_permissions(std::string_view path, uint32_t mode);

  SftpConn& conn() { return *conn_; }
  _LIBSSH2_SFTP* raw() const { return sftp_; }

 private:
  SftpChannel(std::shared_ptr<SftpConn> conn, _LIBSSH2_SFTP* sftp) : conn_(std::move(conn)), sftp_(sftp) {}
  std::shared_ptr<SftpConn> conn_;
  _LIBSSH2_SFTP* sftp_;
};

struct SftpSession final {
  explicit SftpSession(std::shared_ptr<SftpConn> c) : conn(std::move(c)) {}
  std::shared_ptr<SftpConn> conn;
  Mutex lock;  // the session lock: one browser operation at a time
};

// The session stored under `sftp_id`, or null. The table's lock is held only for the lookup.
std::shared_ptr<SftpSession> sftp_sessions_get(std::string_view sftp_id);
void sftp_sessions_put(std::string sftp_id, std::shared_ptr<SftpSession> session);
// Removes the id (no error when absent).
void sftp_disconnect(std::string_view sftp_id);

struct SftpConnectArgs {
  std::string sftp_id, host;
  uint16_t port = 22;
  std::string username;
  std::string security_type;  // "password" or "key"
  std::optional<std::string> password, key_path, key_value, vault_id;
};
// Connects, checks the host key against the known hosts for exactly this host and port (an
// unknown or changed key is refused before any credential is sent), authenticates and stores the
// session; a failure leaves the table as it was.
Result<void> sftp_connect(const SftpConnectArgs& args);

// Remote path rules: "/" between a folder and a name unless the folder is empty or ends with a
// separator; a name starting with a separator stands alone.
std::string remote_join(std::string_view folder, std::string_view name);
// The last component (trailing separators ignored; "/" and "\" both split); nullopt for a root,
// the empty text or "..".
std::optional<std::string> remote_name(std::string_view path);
// The path without its last component; nullopt for "/" and the empty text; "" for a bare name.
std::optional<std::string> remote_parent(std::string_view path);
// A remote entry name that may be joined onto a local folder: not empty, ".", ".." and without
// "/" or NUL (a hostile server could otherwise write outside the target).
bool safe_local_name(std::string_view name);

}  // namespace zorvyn::transfer
