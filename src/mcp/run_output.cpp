#include "mcp/run_output.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp/json_text.h"
#include "util/text.h"

namespace zorvyn::mcp {
namespace {

// A stream this long gets room for the whole budget at once: its buffer then never moves (a move
// would hold the old and the new copy together), and pages it does not fill cost nothing.
constexpr std::size_t kReserveFrom = 1u << 20;
// The members around the two streams: their names, the exit status and signal, "truncated".
constexpr std::size_t kFrameBytes = 4096;

constexpr std::string_view kHead = R"({"stdout":")";
constexpr std::string_view kMiddle = R"(","stderr":")";

// What `escaped` becomes in the reply line, whose writer escapes the tool text once more: every
// backslash and quote doubles.
std::size_t line_cost(std::string_view escaped) {
  std::size_t n = escaped.size();
  for (char c : escaped) n += c == '\\' || c == '"';
  return n;
}

// Bytes at the end of `text` that start a character whose rest has not come yet.
std::size_t unfinished_tail(std::string_view text) {
  for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[text.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    if (c < 0xC0) return 0;
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return len > k ? k : 0;
  }
  return 0;
}

}  // namespace

RunOutputText::RunOutputText(std::size_t budget) : budget_(budget) {}

void RunOutputText::escape(Stream& s, std::string_view b) {
  auto make_room = [&](std::size_t extra) {
    const std::size_t want = s.text.size() + extra;
    if (want > s.text.capacity() && want > kReserveFrom) s.text.reserve(budget_ + kFrameBytes);
  };
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t j = i;
    while (j < b.size() && !json_needs_escape(static_cast<unsigned char>(b[j]))) ++j;
    if (j > i) {
      std::size_t take = j - i;
      const std::size_t room = budget_ - spent_;
      const bool cut = take > room;
      if (cut) take = util::utf8_fit(b.substr(i, take), room);
      make_room(take);
      s.text.append(b.data() + i, take);
      spent_ += take;
      s.cost += take;
      if (cut) {
        s.full = truncated_ = true;
        return;
      }
      i = j;
      continue;
    }
    char buf[7];
    const std::string_view e = json_escape(static_cast<unsigned char>(b[i]), buf);
    const std::size_t cost = line_cost(e);
    if (cost > budget_ - spent_) {
      s.full = truncated_ = true;
      return;
    }
    make_room(e.size());
    s.text.append(e);
    spent_ += cost;
    s.cost += cost;
    ++i;
  }
}

void RunOutputText::add(Stream& s, std::string_view bytes) {
  if (s.invalid || s.full || bytes.empty()) return;
  std::string joined;
  std::string_view text = bytes;
  if (!s.carry.empty()) {
    joined = std::exchange(s.carry, {});
    joined.append(bytes);
    text = joined;
  }
  const std::size_t whole = text.size() - unfinished_tail(text);
  if (!util::is_valid_utf8(text.substr(0, whole))) {
    s.invalid = true;
    spent_ -= s.cost;
    s.cost = 0;
    std::string().swap(s.text);
    return;
  }
  escape(s, text.substr(0, whole));
  if (!s.full) s.carry.assign(text.substr(whole));
}

RunOutcome RunOutputText::finish(std::int32_t exit_status, std::optional<std::string> exit_signal) {
  // A stream that ends inside a character is not UTF-8 either.
  for (Stream* s : {&out_, &err_})
    if (!s->full && !s->carry.empty()) s->invalid = true;
  if (out_.invalid) {
    std::string().swap(out_.text);
    std::string().swap(err_.text);
    return fail("stream did not contain valid UTF-8");
  }
  if (err_.invalid) std::string().swap(err_.text);

  std::string tail = fmt::format(R"(","exitStatus":{})", exit_status);
  if (exit_signal)
    tail += ",\"exitSignal\":" +
            nlohmann::json(*exit_signal).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (truncated_) tail += ",\"truncated\":true";
  tail += '}';

  // The text is put together in the larger stream's buffer; only the smaller one is copied.
  std::string text;
  if (out_.text.size() >= err_.text.size()) {
    text = std::move(out_.text);
    text.insert(0, kHead);
    text.append(kMiddle);
    text.append(err_.text);
    std::string().swap(err_.text);
  } else {
    text = std::move(err_.text);
    const std::size_t head = kHead.size() + out_.text.size() + kMiddle.size();
    text.insert(0, head, ' ');
    std::memcpy(text.data(), kHead.data(), kHead.size());
    std::memcpy(text.data() + kHead.size(), out_.text.data(), out_.text.size());
    std::memcpy(text.data() + kHead.size() + out_.text.size(), kMiddle.data(), kMiddle.size());
    std::string().swap(out_.text);
  }
  text.append(tail);
  RunCommandOut out;
  out.text = std::move(text);
  out.exit_status = exit_status;
  out.exit_signal = std::move(exit_signal);
  out.truncated = truncated_;
  return out;
}

RunOutcome run_command_out(std::string_view stdout_bytes, std::string_view stderr_bytes,
                           std::int32_t exit_status, std::optional<std::string> exit_signal) {
  RunOutputText text;
  text.add_stdout(stdout_bytes);
  text.add_stderr(stderr_bytes);
  return text.finish(exit_status, std::move(exit_signal));
}

}  // namespace zorvyn::mcp
