#pragma once
// A terminal's output on its way to "terminal-output:{id}". A quiet terminal's output, and output
// that follows input (the echo of a keystroke), go out at once; a busy terminal's at most once per
// kOutputCoalesceWindow, in chunks of up to kMaxOutputEventBytes, so the page is never flooded and
// typing never waits. Bytes are decoded as UTF-8 across reads: a character cut by the end of one
// read goes out whole with the next.
//
// Owned by the one thread that reads the terminal; not safe to share.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvyn::terminal {

// Output collected before one event goes out while the terminal writes faster than that.
inline constexpr std::size_t kMaxOutputEventBytes = 256 * 1024;
// A busy terminal sends at most one event per window.
inline constexpr std::chrono::milliseconds kOutputCoalesceWindow{4};

class OutputBatcher final {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutputBatcher(std::string event_name) : event_(std::move(event_name)) {}

  // Bytes read from the terminal.
  void add(std::string_view bytes);
  // Input reached the terminal: what it prints next is its answer and goes out at once.
  void input_written() { after_input_ = true; }
  // An event's worth waits: it goes out before more is read.
  bool full() const { return text_.size() >= kMaxOutputEventBytes; }
  bool empty() const { return text_.empty(); }

  // Sends what waits when the rules above say it is time.
  void flush_if_due(Clock::time_point now);
  // Sends what waits now.
  void flush(Clock::time_point now);
  // The end of the stream: sends what waits, an incomplete character at its end as U+FFFD.
  void flush_end(Clock::time_point now);
  // When waiting output falls due; nothing when none waits.
  std::optional<Clock::time_point> due_at() const;

  // From now on output is dropped instead of sent (the terminal is being closed).
  void mute() { muted_ = true; }

 private:
  std::string event_;
  std::string text_;   // decoded, waiting
  std::string carry_;  // the start of a character the next read completes
  Clock::time_point last_sent_{};
  bool after_input_ = false;
  bool muted_ = false;
};

}  // namespace zorvyn::terminal
