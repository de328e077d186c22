#pragma once
// A run's output turned into the text of its tool result while it is read, so that the reply line
// is bounded however the bytes escape: each stream is checked as UTF-8 and JSON-escaped chunk by
// chunk, and what it will cost once the reply line escapes that text again is counted against one
// budget for both streams. Past the budget the rest is dropped (the run is "truncated"), cut at a
// character boundary. Nothing is kept twice: the escaped streams are the only copy, and the tool
// text is assembled in the larger stream's buffer. One thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/handler.h"

namespace zorvyn::mcp {

// What the two streams may add to a reply line, escapes included. Big enough for any build log an
// AI tool can use; small enough that the program holding every open terminal never goes near its
// memory for one chatty command.
inline constexpr std::size_t kMaxRunReplyBytes = 64u << 20;

class RunOutputText final {
 public:
  explicit RunOutputText(std::size_t budget = kMaxRunReplyBytes);
  RunOutputText(const RunOutputText&) = delete;
  RunOutputText& operator=(const RunOutputText&) = delete;

  void add_stdout(std::string_view bytes) { add(out_, bytes); }
  void add_stderr(std::string_view bytes) { add(err_, bytes); }

  // The run's outcome: its tool text ({"stdout":…,"stderr":…,"exitStatus":…[,"exitSignal":…]
  // [,"truncated":true]}), or "stream did not contain valid UTF-8" when standard output was not
  // (standard error that is not UTF-8 is sent empty). Consumes the streams.
  RunOutcome finish(std::int32_t exit_status, std::optional<std::string> exit_signal);

 private:
  struct Stream {
    std::string text;   // escaped once: the member's value between its quotes
    std::string carry;  // the start of a character whose rest is still to come
    std::size_t cost = 0;
    bool invalid = false;
    bool full = false;
  };
  void add(Stream& s, std::string_view bytes);
  // Escapes whole characters of `bytes` into `s` while the budget lasts.
  void escape(Stream& s, std::string_view bytes);

  std::size_t budget_;
  std::size_t spent_ = 0;
  bool truncated_ = false;
  Stream out_, err_;
};

// The outcome of a run whose whole output is at hand (tests, small callers).
RunOutcome run_command_out(std::string_view stdout_bytes, std::string_view stderr_bytes,
                           std::int32_t exit_status = 0, std::optional<std::string> exit_signal = {});

}  // namespace zorvyn::mcp
