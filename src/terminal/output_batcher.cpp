/*
 * Collects decoded terminal output and decides when it leaves as an event, holding back a
 * character cut between reads until the rest arrives or the stream ends.
 */
#include "terminal/output_batcher.h"

#include "terminal/terminal_registry.h"
#include "terminal/utf8_carry.h"

namespace zorvyn::terminal {

void OutputBatcher::add(std::string_view bytes) { text_ += decode_utf8_with_carry(carry_, bytes); }

void OutputBatcher::flush_if_due(Clock::time_point now) {
  if (after_input_ || full() || now - last_sent_ >= kOutputCoalesceWindow) flush(now);
}

void OutputBatcher::flush(Clock::time_point now) {
  // An empty flush leaves after_input_ set, so it still applies to the first output after the
  // input.
  if (text_.empty()) return;
  if (!muted_) emit_text_event(event_, std::move(text_));
  // Drops muted output, and empties a string whose content after the move is unspecified.
  text_.clear();
  last_sent_ = now;
  after_input_ = false;
}

void OutputBatcher::flush_end(Clock::time_point now) {
  text_ += flush_utf8_carry(carry_);
  flush(now);
}

std::optional<OutputBatcher::Clock::time_point> OutputBatcher::due_at() const {
  if (text_.empty()) return std::nullopt;
  return last_sent_ + kOutputCoalesceWindow;
}

}  // namespace zorvyn::terminal
