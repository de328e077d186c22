#pragma once
// Byte streams for line protocols, and a Unix-domain socket server that only the user's own
// processes may reach.
//
// LocalSocketServer: the socket file is created 0600 inside a folder the caller keeps 0700; every
// accepted peer's uid (SO_PEERCRED) must equal ours, others are closed at once. When the process
// is out of descriptors, a waiting client is accepted on a spare descriptor and closed at once (it
// sees the end of the stream instead of hanging), and accepting backs off briefly and goes on. A socket file
// left by a process that died is recognised (nobody answers on it) and replaced; a live server on the path
// makes listen() fail with EADDRINUSE's text. stop() wakes accept() and shuts down every connection still
// open, so a client that was let in loses its access when the server stops. Thread-safety: accept() from one
// thread; stop() and the connections from any thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "util/result.h"

namespace zorvyn::platform {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Bytes read (0 at the end of input), repeating interrupted reads. Errors: "{strerror} (os error N)".
  virtual Result<std::size_t> read_some(std::span<char> buffer) = 0;
  // Writes every byte (short writes continued, EINTR repeated); false when the peer is gone or the
  // write fails.
  virtual bool write_all(std::string_view bytes) = 0;
  // A read that waits longer than `timeout` for its first byte fails ("Connection timed out"), so a
  // peer that went quiet does not hold its connection for ever. Zero waits without end (the
  // default); streams that cannot time out ignore it.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) { (void)timeout; }
};

// Standard input and standard output of the process (not owned: never closed).
std::unique_ptr<ByteStream> stdio_stream();

class LocalSocketServer {
 public:
  virtual ~LocalSocketServer() = default;
  // Creates the listening socket at `path`. Errors: "{strerror} (os error N)".
  static Result<std::unique_ptr<LocalSocketServer>> listen(const std::filesystem::path& path);
  // Waits for the next client of our own uid; nullptr once stop() was called (or the listener
  // failed, `error` then set to the cause).
  virtual std::unique_ptr<ByteStream> accept(std::string* error = nullptr) = 0;
  // Wakes accept() for good, shuts down every open connection and removes the socket file.
  virtual void stop() = 0;
};

// A client connection to a local socket (used by the program's own checks and tests).
// Errors: "{strerror} (os error N)".
Result<std::unique_ptr<ByteStream>> connect_local_socket(const std::filesystem::path& path);

// The path of the running executable ($APPIMAGE when run as an AppImage, whose mount vanishes after
// exit; else /proc/self/exe). Errors: "{strerror} (os error N)".
Result<std::filesystem::path> executable_path();

}  // namespace zorvyn::platform
