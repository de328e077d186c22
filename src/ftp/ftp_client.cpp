/*
 * Speaks FTP over one control connection, sending a command line and then reading its reply before
 * the next goes out. Replies are cut out of a shared read buffer, so bytes that arrive beyond one
 * reply stay there for the next, and a reply left unread would be taken for the answer to the
 * following command. Listings, downloads and uploads share one transfer loop: it opens a passive
 * data connection, sends the verb, runs a caller-supplied step until the data ends, closes the
 * data connection and then collects the final reply. A failed step closes the data connection
 * early and takes one reply off the control connection. Along the way the stream records whether
 * the server hung up and how many replies it gave.
 */
#include "ftp/ftp_client.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "util/remote_limits.h"

namespace zorvyn::ftp {
namespace {

std::unexpected<Error> connection_error(const Error& cause) { return fail("Connection error: ", cause); }
// Quotes the server's own words: a 550 with the text "No such file" becomes "Invalid response:
// [550] No such file".
std::unexpected<Error> invalid_response(const FtpReply& r) {
  return fail(fmt::format("Invalid response: [{}] {}", r.code, r.text));
}
std::unexpected<Error> invalid_syntax() { return fail("Response contains an invalid syntax"); }

// The socket errors that mean the peer is gone. A time-out is not among them, so it fails the call
// without marking the stream as closed by the server.
bool is_hang_up(const Error& e) { return e.is_os(EPIPE) || e.is_os(ECONNRESET) || e.is_os(ENOTCONN); }

bool is_reply_code(std::string_view line) {
  return line.size() >= 3 &&
         std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

bool one_of(int code, std::initializer_list<int> ok) {
  return std::find(ok.begin(), ok.end(), code) != ok.end();
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
std::optional<uint16_t> pasv_port(std::string_view text) {
  const size_t open = text.find('(');
  // The search starts at the opening parenthesis, so a ")" earlier in the text cannot pair with
  // it.
  const size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
  std::string_view inner;
  if (open != std::string_view::npos && close != std::string_view::npos) {
    inner = text.substr(open + 1, close - open - 1);
  } else {
    // Some servers leave out the parentheses: take the first run of digits and commas.
    const size_t start = text.find_first_of("0123456789");
    if (start == std::string_view::npos) return std::nullopt;
    // The text arrives without its reply code, so the first digits found here are not the 227
    // itself.
    const size_t end = text.find_first_not_of("0123456789,", start);
    inner = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }
  std::array<unsigned, 6> parts{};
  size_t n = 0;
  while (n < parts.size()) {
    const size_t comma = inner.find(',');
    const std::string_view part = inner.substr(0, comma);
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[n]);
    // Each part must be digits throughout and at most 255; a space, a sign or an empty part
    // rejects the reply.
    if (ec != std::errc() || end != part.data() + part.size() || part.empty() || parts[n] > 255)
      return std::nullopt;
    ++n;
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  if (n != parts.size()) return std::nullopt;
  // The port travels as two bytes, high byte first: "(10,0,0,5,195,80)" gives 195 * 256 + 80 =
  // 50000.
  return static_cast<uint16_t>(parts[4] * 256 + parts[5]);
}

// "229 Entering Extended Passive Mode (|||port|)".
std::optional<uint16_t> epsv_port(std::string_view text) {
  const size_t open = text.find("(|||");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the four characters "(|||", so "(|||50000|)" leaves "50000" up to the closing "|)".
  const size_t start = open + 4;
  const size_t end = text.find("|)", start);
  if (end == std::string_view::npos) return std::nullopt;
  uint16_t port = 0;
  // Parsing into 16 bits makes a number above 65535 fail as out of range instead of wrapping to
  // another port.
  const auto [p, ec] = std::from_chars(text.data() + start, text.data() + end, port);
  if (ec != std::errc() || p != text.data() + end) return std::nullopt;
  return port;
}

}  // namespace

bool is_safe_command_text(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<FtpStream> FtpStream::connect_welcome(platform::TcpSocket socket) {
  FtpStream stream(std::move(socket));
  auto reply = stream.read_reply();
  if (!reply) return std::unexpected(reply.error());
  if (reply->code != 220) return invalid_response(*reply);
  stream.welcome_ = std::move(reply->text);
  return stream;
}

// Hands out one line without its line end. The buffer is searched before the socket is read, so a
// line that came in with an earlier chunk is returned without blocking.
Result<void> FtpStream::read_line(std::string& line) {
  for (;;) {
    const size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      line.assign(buffer_, 0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, lf + 1);
      return {};
    }
    // Bounds a line that never ends. The check comes before each read, so the buffer can pass the
    // limit by at most one chunk.
    if (buffer_.size() > kMaxReplyBytes) return invalid_syntax();
    std::array<char, kControlBufferBytes> chunk;
    auto n = control_.read_some(chunk.data(), chunk.size());
    if (!n) {
      if (is_hang_up(n.error())) closed_by_server_ = true;
      return connection_error(n.error());
    }
    // A read of zero bytes is an orderly close by the server, which carries no socket error to
    // test.
    if (*n == 0) {
      closed_by_server_ = true;
      return connection_error(Error{"the server closed the connection"});
    }
    buffer_.append(chunk.data(), *n);
  }
}

Result<FtpReply> FtpStream::read_reply() {
  std::string line;
  if (auto r = read_line(line); !r) return std::unexpected(r.error());
  // A bare three-digit line is accepted and gives an empty text; otherwise the fourth character
  // must be a space or the "-" that opens a multi-line reply.
  if (!is_reply_code(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return invalid_syntax();
  FtpReply reply;
  reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  reply.text = line.size() > 4 ? line.substr(4) : std::string();
  // Counted as soon as the first line is in: a multi-line reply that breaks off later still shows
  // that the server answered.
  if (reply.code == 421)
    closed_by_server_ = true;  // "service not available, closing control connection"
  else
    ++replies_read_;
  if (line.size() > 3 && line[3] == '-') {
    // Multi-line: ends at a line that starts with the same code and a space.
    const std::string end = line.substr(0, 3) + ' ';
    // The limit in read_line covers a single line; this sum bounds a reply made of many short
    // ones.
    size_t total = line.size();
    for (;;) {
      if (auto r = read_line(line); !r) return std::unexpected(r.error());
      total += line.size();
      if (total > kMaxReplyBytes) return invalid_syntax();
      // Lines in between are kept whole, even with a code in front: "220-Hi", "220-there", "220
      // Ready" become "Hi", "220-there" and "Ready", joined by "\n".
      if (line.starts_with(end) || line == end.substr(0, 3)) {
        reply.text += '\n';
        reply.text += line.size() > 4 ? line.substr(4) : std::string();
        break;
      }
      reply.text += '\n';
      reply.text += line;
    }
  }
  return reply;
}

// The argument is checked before anything is written, because a CR or LF inside it would start a
// second command. The verb is not checked, so callers must pass fixed text.
Result<void> FtpStream::send_command(std::string_view verb, std::string_view arg) {
  if (!is_safe_command_text(arg)) return fail("invalid command argument: contains CR, LF or NUL");
  std::string line(verb);
  if (!arg.empty()) {
    line += ' ';
    line += arg;
  }
  line += "\r\n";
  if (auto w = control_.write_all(line); !w) {
    if (is_hang_up(w.error())) closed_by_server_ = true;
    return connection_error(w.error());
  }
  return {};
}

// Sends one command and reads its one reply. A reply with an unwanted code has still been
// consumed, so the connection stays in step and the next command can follow.
Result<FtpReply> FtpStream::command(std::string_view verb, std::string_view arg,
                                    std::initializer_list<int> ok) {
  if (auto s = send_command(verb, arg); !s) return std::unexpected(s.error());
  auto reply = read_reply();
  if (!reply) return std::unexpected(reply.error());
  if (!one_of(reply->code, ok)) return invalid_response(*reply);
  return reply;
}

Result<void> FtpStream::login(std::string_view user, std::string_view password) {
  // The password never appears in an error: only replies are quoted.
  if (!is_safe_command_text(password)) return fail("invalid command argument: contains CR, LF or NUL");
  auto reply = command("USER", user, {230, 331});
  if (!reply) return std::unexpected(reply.error());
  if (reply->code == 230) return {};
  if (auto pass = command("PASS", password, {230}); !pass) return std::unexpected(pass.error());
  return {};
}

Result<void> FtpStream::binary_mode() {
  if (auto r = command("TYPE", "I", {200}); !r) return std::unexpected(r.error());
  return {};
}

// For a reply text of "/srv/data" in double quotes followed by a remark, the result is /srv/data.
// A text with fewer than two quotes is an error.
Result<std::string> FtpStream::pwd() {
  auto reply = command("PWD", "", {257});
  if (!reply) return std::unexpected(reply.error());
  const size_t first = reply->text.find('"');
  const size_t last = reply->text.rfind('"');
  if (first == std::string::npos || last == first) return invalid_response(*reply);
  return reply->text.substr(first + 1, last - first - 1);
}

// Defines a method that sends one verb with one argument and drops the reply text; the accepted
// codes are the variadic part because their number may vary.
#define FTP_SIMPLE(name, verb, ...)                                                        \
  Result<void> FtpStream::name(std::string_view arg) {                                     \
    if (auto r = command(verb, arg, {__VA_ARGS__}); !r) return std::unexpected(r.error()); \
    return {};                                                                             \
  }
FTP_SIMPLE(cwd, "CWD", 200, 250)
FTP_SIMPLE(dele, "DELE", 250, 200)
FTP_SIMPLE(rmd, "RMD", 250, 200)
FTP_SIMPLE(mkd, "MKD", 257, 200)
#undef FTP_SIMPLE

Result<void> FtpStream::cdup() {
  if (auto r = command("CDUP", "", {200, 250}); !r) return std::unexpected(r.error());
  return {};
}

Result<void> FtpStream::rename(std::string_view from, std::string_view to) {
  // The new name is checked before RNFR, since a refusal after it would leave the server waiting
  // for an RNTO.
  if (!is_safe_command_text(to)) return fail("invalid command argument: contains CR, LF or NUL");
  if (auto r = command("RNFR", from, {350}); !r) return std::unexpected(r.error());
  if (auto r = command("RNTO", to, {250, 200}); !r) return std::unexpected(r.error());
  return {};
}

Result<uint64_t> FtpStream::size(std::string_view path) {
  auto reply = command("SIZE", path, {213});
  if (!reply) return std::unexpected(reply.error());
  std::string_view t = reply->text;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // Walks back over the digits at the end, so "1024" and "File size 1024" both give 1024.
  size_t start = t.size();
  while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
  uint64_t value = 0;
  // The digits must stand alone: "v1024" is refused rather than read as 1024. A number too large
  // for 64 bits fails in from_chars.
  const bool after_space = start == 0 || t[start - 1] == ' ' || t[start - 1] == '\t';
  const auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), value);
  if (start == t.size() || !after_space || ec != std::errc() || p != t.data() + t.size())
    return invalid_response(*reply);
  return value;
}

Result<void> FtpStream::quit() {
  if (auto r = command("QUIT", "", {221}); !r) return std::unexpected(r.error());
  return {};
}

// Asks the server for a port and connects to it. PASV is sent without command(), because a reply
// other than 227 is not yet a failure on an IPv6 connection, where EPSV is tried next.
Result<platform::TcpSocket> FtpStream::open_passive() {
  auto peer = control_.peer_address();
  if (!peer) return connection_error(peer.error());
  if (auto s = send_command("PASV", ""); !s) return std::unexpected(s.error());
  auto reply = read_reply();
  if (!reply) return std::unexpected(reply.error());
  std::optional<uint16_t> port;
  if (reply->code == 227) {
    port = pasv_port(reply->text);
    if (!port) return fail("Invalid address: " + reply->text);
  } else if (peer->is_ipv6()) {
    // PASV carries IPv4 only; some servers refuse it on an IPv6 control connection.
    auto ext = command("EPSV", "", {229});
    if (!ext) return std::unexpected(ext.error());
    port = epsv_port(ext->text);
    if (!port) return fail("Invalid address: " + ext->text);
  } else {
    return invalid_response(*reply);
  }
  // The port is set here: the branches above return when they found none.
  auto data = platform::TcpSocket::connect(peer->with_port(*port), data_connect_timeout_);
  if (!data) return connection_error(data.error());
  data->set_timeouts(data_io_timeout_, data_io_timeout_);
  return data;
}

Result<platform::TcpSocket> FtpStream::start_transfer(std::string_view verb, std::string_view arg) {
  // Checked first, so an argument that would be refused costs no passive connection.
  if (!is_safe_command_text(arg)) return fail("invalid command argument: contains CR, LF or NUL");
  auto data = open_passive();
  if (!data) return std::unexpected(data.error());
  // The data connection is already open when the verb is sent. If the server refuses the verb,
  // returning destroys the socket.
  if (auto r = command(verb, arg, {125, 150}); !r) return std::unexpected(r.error());
  return data;
}

Result<void> FtpStream::finish_transfer() {
  auto reply = read_reply();
  if (!reply) return std::unexpected(reply.error());
  if (reply->code != 226 && reply->code != 250) return invalid_response(*reply);
  return {};
}

void FtpStream::drain_after_failed_transfer() {
  const auto read = control_.read_timeout();
  const auto write = control_.write_timeout();
  // Shortens the wait but does not lengthen it: a 30 s read time-out becomes 5 s, 2 s stays 2 s,
  // and zero, which would win the minimum, becomes 5 s. The old time-outs are put back afterwards.
  const Duration bound = read.count() > 0 ? std::min<Duration>(read, kDrainTimeout) : kDrainTimeout;
  control_.set_timeouts(bound, write);
  (void)read_reply();
  control_.set_timeouts(read, write);
}

// Runs the whole exchange for one verb. The step's own error is what the caller gets; the outcome
// of the drain does not replace it.
Result<void> FtpStream::transfer(std::string_view verb, std::string_view arg, const Step& step) {
  auto data = start_transfer(verb, arg);
  if (!data) return std::unexpected(data.error());
  for (;;) {
    auto more = step(*data);
    if (!more) {
      // Closing the data connection early tells the server the transfer broke off; its reply
      // is taken off the control connection so the next command reads its own.
      { auto closing = std::move(*data); }
      drain_after_failed_transfer();
      return std::unexpected(more.error());
    }
    if (!*more) break;
  }
  { auto closing = std::move(*data); }
  // The data connection is closed before this wait: for an upload, the close is what tells the
  // server that the data is complete.
  return finish_transfer();
}

Result<std::vector<std::string>> FtpStream::list() {
  std::vector<std::string> lines;
  std::string pending;
  size_t received = 0;
  std::array<char, kDataChunkBytes> chunk;
  auto done = transfer("LIST", "", [&](platform::TcpSocket& data) -> Result<bool> {
    auto n = data.read_some(chunk.data(), chunk.size());
    if (!n) return connection_error(n.error());
    if (*n == 0) return false;
    // A server can stream a listing without end: past the caps the transfer is broken off.
    received += *n;
    // Tested before the chunk is stored, so the text held stays within the cap.
    if (received > util::kMaxListingBytes) return fail(util::kListingTooLargeText);
    const size_t scanned = pending.size();  // bytes before this chunk hold no "\n"
    pending.append(chunk.data(), *n);
    size_t start = 0;
    // A line may span chunks: with "ab" pending and "c\r\nd" arriving, the search starts at 2,
    // finds the line end at 4, yields "abc" and leaves "d" pending.
    for (size_t lf = pending.find('\n', scanned); lf != std::string::npos; lf = pending.find('\n', start)) {
      std::string line = pending.substr(start, lf - start);
      start = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (lines.size() >= util::kMaxListingEntries) return fail(util::kListingTooLargeText);
      lines.push_back(std::move(line));
    }
    // Removes the finished lines in one go after the loop; erasing per line would shift the rest
    // each time.
    pending.erase(0, start);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  if (!pending.empty() && pending.back() == '\r') pending.pop_back();
  // A last line without a line end is still an entry and counts towards the cap. The final reply
  // has been read by now, so failing here needs no drain.
  if (!pending.empty()) {
    if (lines.size() >= util::kMaxListingEntries) return fail(util::kListingTooLargeText);
    lines.push_back(std::move(pending));
  }
  return lines;
}

Result<void> FtpStream::retr(std::string_view name, const Sink& sink, size_t block) {
  // At least one byte, because a read into an empty buffer could not be told from the end of the
  // data.
  std::vector<char> buf(std::max<size_t>(block, 1));
  size_t filled = 0;
  return transfer("RETR", name, [&](platform::TcpSocket& data) -> Result<bool> {
    auto n = data.read_some(buf.data() + filled, buf.size() - filled);
    if (!n) return connection_error(n.error());
    filled += *n;
    // Keeps reading until the block is full: with 8192 bytes, reads of 5000 and 3192 reach the
    // sink as one piece. At the end of the data it falls through, so a shorter last piece is
    // delivered too.
    if (*n > 0 && filled < buf.size()) return true;
    if (filled > 0) {
      // The view points into the buffer that the next read overwrites, so a sink must copy what it
      // wants to keep.
      if (auto taken = sink(std::string_view(buf.data(), filled)); !taken)
        return std::unexpected(taken.error());
      filled = 0;
    }
    return *n > 0;
  });
}

// An empty source still opens and closes a data connection, so the server sees an upload of zero
// bytes. An error from the source is passed on unchanged, while a socket error gets the connection
// prefix.
Result<void> FtpStream::stor(std::string_view name, const Source& source) {
  std::array<char, kDataChunkBytes> chunk;
  return transfer("STOR", name, [&](platform::TcpSocket& data) -> Result<bool> {
    auto n = source(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return false;
    if (auto sent = data.write_all(std::string_view(chunk.data(), *n)); !sent)
      return connection_error(sent.error());
    return true;
  });
}

}  // namespace zorvyn::ftp
