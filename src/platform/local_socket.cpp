#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/unique_fd.h"
#include "util/log.h"
#include "util/mutex.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;
namespace {

// Enough for every client a local AI tool would open at once; the kernel queues the rest briefly.
constexpr int kListenBacklog = 64;
// How long accepting rests after the process ran out of descriptors (or the kernel of buffers):
// long enough not to spin, short enough that a freed descriptor serves the next client soon.
constexpr int kAcceptBackOffMs = 100;

Result<std::size_t> read_fd(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A client that vanished mid-line has simply ended its input.
    if (errno == ECONNRESET) return 0;
    // The read time-out (SO_RCVTIMEO) ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return os_fail(ETIMEDOUT);
    return os_fail(errno);
  }
}

class StdioStream final : public ByteStream {
 public:
  Result<std::size_t> read_some(std::span<char> buffer) override { return read_fd(STDIN_FILENO, buffer); }
  bool write_all(std::string_view bytes) override { return platform::write_all(STDOUT_FILENO, bytes) == 0; }
};

// The connections of one server, so that stop() can cut them off.
struct ConnectionSet final {
  Mutex mu;
  std::unordered_set<int> fds GUARDED_BY(mu);
  bool stopped GUARDED_BY(mu) = false;
};

class SocketStream final : public ByteStream {
 public:
  SocketStream(UniqueFd fd, std::shared_ptr<ConnectionSet> set) : fd_(std::move(fd)), set_(std::move(set)) {}
  ~SocketStream() override {
    if (set_) {
      // Leave the set before the number can be reused by another descriptor.
      MutexLock lock(set_->mu);
      set_->fds.erase(fd_.get());
    }
  }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  Result<std::size_t> read_some(std::span<char> buffer) override { return read_fd(fd_.get(), buffer); }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool write_all(std::string_view bytes) override {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<ConnectionSet> set_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return os_fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// True when a server answers on `addr`.
bool someone_listens(const sockaddr_un& addr) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.open()) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

class UnixSocketServer final : public LocalSocketServer {
 public:
  UnixSocketServer(UniqueFd listener, UniqueFd wake, fs::path path, ino_t inode)
      : listener_(std::move(listener)),
        wake_(std::move(wake)),
        spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
        path_(std::move(path)),
        inode_(inode),
        connections_(std::make_shared<ConnectionSet>()) {}
  ~UnixSocketServer() override { stop(); }

  std::unique_ptr<ByteStream> accept(std::string* error) override {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return accept_failed(error, errno);
      }
      if (fds[1].revents != 0) return nullptr;
      if (fds[0].revents == 0) continue;
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.open()) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          if (!back_off(err)) return nullptr;
          continue;
        }
        return accept_failed(error, err);
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        util::log("mcp", "refused a local client of another user (uid {})", static_cast<unsigned>(cred.uid));
        continue;
      }
      MutexLock lock(connections_->mu);
      if (connections_->stopped) return nullptr;
      connections_->fds.insert(client.get());
      return std::make_unique<SocketStream>(std::move(client), connections_);
    }
  }

  void stop() override {
    {
      MutexLock lock(connections_->mu);
      if (connections_->stopped) return;
      connections_->stopped = true;
      for (int fd : connections_->fds) ::shutdown(fd, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    // Remove the file only while it is still ours (a new server may have replaced it).
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

 private:
  // Out of descriptors: the spare one takes the waiting client, which is closed at once (else it
  // would sit in the queue and poll would wake us again and again); then a short rest, cut short
  // by stop(). False when stop() came.
  bool back_off(int err) {
    if (err == EMFILE || err == ENFILE) {
      spare_.reset();
      UniqueFd refused(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      refused.reset();
      spare_ = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    // A write to the open standard error: nothing here may need a descriptor of its own.
    util::log("mcp", "refused a local client: {} (os error {})", std::strerror(err), err);
    pollfd wake = {wake_.get(), POLLIN, 0};
    return ::poll(&wake, 1, kAcceptBackOffMs) == 0 || (wake.revents == 0);
  }

  static std::unique_ptr<ByteStream> accept_failed(std::string* error, int err) {
    if (error != nullptr) *error = os_fail(err).error().message;
    return nullptr;
  }

  UniqueFd listener_;
  UniqueFd wake_;
  UniqueFd spare_;  // held back for the moment the process runs out of descriptors
  fs::path path_;
  ino_t inode_;
  std::shared_ptr<ConnectionSet> connections_;
};

}  // namespace

std::unique_ptr<ByteStream> stdio_stream() { return std::make_unique<StdioStream>(); }

Result<std::unique_ptr<LocalSocketServer>> LocalSocketServer::listen(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.open()) return os_fail(errno);
  const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  if (::bind(fd.get(), sa, sizeof *addr) != 0) {
    if (errno != EADDRINUSE) return os_fail(errno);
    // A socket file nobody answers on was left by a process that died: take its place. Anything
    // else at the path (a live server, a file of another kind) is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || someone_listens(*addr))
      return os_fail(EADDRINUSE);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
    if (::bind(fd.get(), sa, sizeof *addr) != 0) return os_fail(errno);
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return os_fail(err);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.open()) {
    const int err = errno;
    ::unlink(path.c_str());
    return os_fail(err);
  }
  return std::make_unique<UnixSocketServer>(std::move(fd), std::move(wake), path, st.st_ino);
}

Result<std::unique_ptr<ByteStream>> connect_local_socket(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.open()) return os_fail(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return os_fail(errno);
  return std::unique_ptr<ByteStream>(std::make_unique<SocketStream>(std::move(fd), nullptr));
}

Result<fs::path> executable_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] == '/') {
    struct stat st {};
    if (::stat(appimage, &st) == 0 && S_ISREG(st.st_mode)) return fs::path(appimage);
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return os_fail(ec.value());
  return self;
}

}  // namespace zorvyn::platform
