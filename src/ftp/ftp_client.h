#pragma once
// A small FTP client (RFC 959) over one control connection: replies read through an 8 KiB
// buffer, passive data connections, and exactly the commands the browser needs. One thread at a
// time per stream (sessions hold their own lock around every use).
//
// Errors, as they appear inside the callers' messages:
//   "Connection error: {}"             the socket failed or timed out, or the server hung up
//   "Invalid response: [{code}] {text}" an unexpected reply
//   "Response contains an invalid syntax"
//   "Invalid address: {}"              an unreadable passive reply
//   "invalid command argument: contains CR, LF or NUL"  (nothing was sent)
//
// Data connections go to the control connection's peer address with the port the server names:
// the address in a passive reply is not trusted, so a server cannot point the client elsewhere.
// They are bounded by a connect time-out and by the stream's read and write time-outs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.h"
#include "util/result.h"

namespace zorvyn::ftp {

inline constexpr size_t kControlBufferBytes = 8192;
inline constexpr size_t kDataChunkBytes = 8192;
// A download reads its data connection into blocks this large: at 8 KiB a read, a fast link spends
// its time in system calls. (The SFTP path reads 1 MiB per call too.)
inline constexpr size_t kDownloadBlockBytes = 1u << 20;
// A reply longer than this is not a reply: the stream stops reading it.
inline constexpr size_t kMaxReplyBytes = 1u << 20;
inline constexpr std::chrono::seconds kSessionIoTimeout{30};
inline constexpr std::chrono::seconds kDataConnectTimeout{30};
// After a transfer broke off, how long the closing reply is awaited: a server that stalled the
// data connection may never send it, and the caller has waited long enough already.
inline constexpr std::chrono::seconds kDrainTimeout{5};

struct FtpReply {
  int code = 0;
  std::string text;  // the reply's text without its code; lines of a multi-line reply joined by "\n"
};

// True when `text` can travel inside one command line: no CR, LF or NUL.
bool is_safe_command_text(std::string_view text);

class FtpStream final {
 public:
  using Duration = std::chrono::milliseconds;
  // Receives data in pieces; an error stops the transfer.
  using Sink = std::function<Result<void>(std::string_view)>;
  // Fills `buf` with up to `len` bytes and answers the count; 0 ends the data.
  using Source = std::function<Result<size_t>(char* buf, size_t len)>;

  // Wraps a connected control socket and reads the welcome (220).
  static Result<FtpStream> connect_welcome(platform::TcpSocket socket);

  FtpStream(FtpStream&&) noexcept = default;
  FtpStream& operator=(FtpStream&&) noexcept = default;

  const std::string& welcome() const { return welcome_; }
  // The server ended the control connection: it said 421 (closing, e.g. its idle time-out), hung
  // up, or reset it. Nothing more can be sent on this stream; a new login can.
  bool closed_by_server() const { return closed_by_server_; }
  // Replies other than 421 read so far: when it has not moved, the server answered (so ran)
  // nothing since, and a command can be sent again on a new login without running twice.
  uint64_t replies_read() const { return replies_read_; }
  // Time-outs of each data connection: its connect, then every read and write on it.
  void set_data_timeouts(Duration connect, Duration io) {
    data_connect_timeout_ = connect;
    data_io_timeout_ = io;
  }

  // USER, then PASS only when USER is answered 331; success is 230.
  Result<void> login(std::string_view user, std::string_view password);
  // TYPE I (200).
  Result<void> binary_mode();
  // PWD (257): the text between the first and the last double quote.
  Result<std::string> pwd();
  Result<void> cwd(std::string_view path);   // 200 or 250
  Result<void> cdup();                       // 200 or 250
  Result<void> dele(std::string_view path);  // 250 or 200
  Result<void> rmd(std::string_view path);   // 250 or 200
  Result<void> mkd(std::string_view name);   // 257 or 200
  // RNFR (350), then RNTO (250 or 200).
  Result<void> rename(std::string_view from, std::string_view to);
  // SIZE (213): the decimal number at the end of the reply.
  Result<uint64_t> size(std::string_view path);
  Result<void> quit();  // 221

  // LIST with no argument over a passive data connection (150 or 125, then 226 or 250): the
  // listing's lines without their line ends, empty lines dropped. More than kMaxListingBytes or
  // kMaxListingEntries lines (util/remote_limits.h) break the transfer off with kListingTooLargeText.
  Result<std::vector<std::string>> list();
  // RETR `name` into `sink` in pieces of `block` bytes (the last one shorter): each piece is filled
  // from as many reads as it takes before the sink sees it.
  Result<void> retr(std::string_view name, const Sink& sink, size_t block = kDataChunkBytes);
  // STOR `name` from `source`; the data connection is closed at the end of the data.
  Result<void> stor(std::string_view name, const Source& source);

 private:
  explicit FtpStream(platform::TcpSocket socket) : control_(std::move(socket)) {}

  Result<FtpReply> read_reply();
  Result<void> read_line(std::string& line);
  Result<void> send_command(std::string_view verb, std::string_view arg);
  Result<FtpReply> command(std::string_view verb, std::string_view arg, std::initializer_list<int> ok);
  Result<platform::TcpSocket> open_passive();
  // Opens the data connection and sends `verb arg`, expecting 125 or 150.
  Result<platform::TcpSocket> start_transfer(std::string_view verb, std::string_view arg);
  // One step of a transfer on the data connection: true to go on, false at the end of the data.
  using Step = std::function<Result<bool>(platform::TcpSocket&)>;
  // `verb arg` over a passive data connection, stepping until the end of the data; a failed
  // step breaks the transfer off.
  Result<void> transfer(std::string_view verb, std::string_view arg, const Step& step);
  // Reads the final reply of a transfer (226 or 250).
  Result<void> finish_transfer();
  // After a transfer broke on our side, takes the server's closing reply off the control
  // connection so the next command reads its own.
  void drain_after_failed_transfer();

  platform::TcpSocket control_;
  std::string buffer_;  // bytes read past the last line
  std::string welcome_;
  Duration data_connect_timeout_ = kDataConnectTimeout;
  Duration data_io_timeout_ = kSessionIoTimeout;
  bool closed_by_server_ = false;
  uint64_t replies_read_ = 0;
};

}  // namespace zorvyn::ftp
