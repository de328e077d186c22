/*
 * Holds events between the threads that push them and the thread that drains them, under one
 * mutex. Pushed events join a single ordered list; stream text is merged into its last entry and
 * counted per stream, and a full stream blocks its producer on the condition variable. Draining
 * moves a batch out, lowers the counts and wakes producers. Dropping a name's events also drops
 * its count, which ends such waits.
 */
#include "desktop/event_queue.h"

#include <algorithm>

#include "util/text.h"

namespace zorvyn::desktop {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

EventQueue::EventQueue(std::function<void()> wake)
    : wake_(std::move(wake)), drainer_(std::this_thread::get_id()) {}

// The 16 is the prefix's length with its colon, so both must change together; a shorter name is
// compared whole and does not match.
bool EventQueue::coalesces(std::string_view name) { return name.substr(0, 16) == "terminal-output:"; }

void EventQueue::listen(std::string_view name) {
  MutexLock lock(mu_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(name), 0).first;
  ++it->second;
}

// Listeners are counted: after two listen calls the first unlisten leaves 1 and keeps the events,
// the second removes the name and what is pending for it. An unknown name is ignored.
void EventQueue::unlisten(std::string_view name) {
  MutexLock lock(mu_);
  auto it = listeners_.find(name);
  if (it == listeners_.end() || --it->second > 0) return;
  listeners_.erase(it);
  drop_pending_of(name);
}

void EventQueue::forget_listeners() {
  MutexLock lock(mu_);
  listeners_.clear();
  pending_.clear();
  backlog_.clear();
  room_.notify_all();
}

void EventQueue::close() {
  MutexLock lock(mu_);
  closed_ = true;
  listeners_.clear();
  pending_.clear();
  backlog_.clear();
  room_.notify_all();
}

void EventQueue::drop_pending_of(std::string_view name) {
  std::erase_if(pending_, [&](const Pending& p) { return p.name == name; });
  if (auto b = backlog_.find(name); b != backlog_.end()) backlog_.erase(b);
  room_.notify_all();
}

std::size_t EventQueue::text_bytes_drained() const {
  MutexLock lock(mu_);
  return text_drained_;
}

std::size_t EventQueue::backlog(std::string_view name) const {
  MutexLock lock(mu_);
  auto it = backlog_.find(name);
  return it == backlog_.end() ? 0 : it->second;
}

void EventQueue::push(std::string_view name, const nlohmann::json& payload) {
  if (!(coalesces(name) && payload.is_string())) {
    Pending p;
    p.name.assign(name);
    p.payload_json = payload.dump(-1, ' ', false, kReplace);
    bool was_empty;
    {
      MutexLock lock(mu_);
      if (closed_ || !listeners_.contains(name)) return;
      was_empty = pending_.empty();
      pending_.push_back(std::move(p));
    }
    // Called with the lock released, so the callback may use the queue. A push onto a non-empty
    // queue does not wake, so the drainer must come back by itself while `more` is set.
    if (was_empty && wake_) wake_();
    return;
  }

  const auto& text = payload.get_ref<const std::string&>();
  const bool may_wait = std::this_thread::get_id() != drainer_;
  std::string_view rest(text);
  while (!rest.empty()) {
    bool was_empty;
    {
      MutexLock lock(mu_);
      const auto listening = [&]() REQUIRES(mu_) { return !closed_ && listeners_.contains(name); };
      const auto queued = [&]() REQUIRES(mu_) -> std::size_t {
        auto it = backlog_.find(name);
        return it == backlog_.end() ? 0 : it->second;
      };
      // Tested before appending, so a stream one byte under the cap still takes a whole chunk.
      if (may_wait)
        room_.wait(mu_, [&]() REQUIRES(mu_) { return !listening() || queued() < kMaxStreamBacklogBytes; });
      if (!listening()) return;
      // Fill the stream's last chunk up to the cap, then start new ones.
      was_empty = pending_.empty();
      // Only the newest entry may grow: adding to an earlier one would put this text ahead of
      // events pushed in between.
      const bool extend = !pending_.empty() && pending_.back().is_text && pending_.back().name == name;
      std::size_t take =
          extend
              ? util::utf8_fit(rest, kMaxChunkBytes - std::min(kMaxChunkBytes, pending_.back().text.size()))
              : 0;
      if (take == 0) {
        Pending p;
        p.name.assign(name);
        p.is_text = true;
        pending_.push_back(std::move(p));
        // At least one byte is taken even when no whole character fits, or the loop would never
        // end.
        take = std::max<std::size_t>(util::utf8_fit(rest, kMaxChunkBytes), 1);
      }
      pending_.back().text.append(rest.substr(0, take));
      backlog_[std::string(name)] += take;
      rest.remove_prefix(take);
    }
    if (was_empty && wake_) wake_();
  }
}

std::vector<EventQueue::Drained> EventQueue::drain(std::size_t max_bytes, bool& more) {
  std::vector<Pending> batch;
  {
    MutexLock lock(mu_);
    std::size_t bytes = 0, n = 0;
    for (; n < pending_.size(); ++n) {
      const auto& p = pending_[n];
      const std::size_t size = p.name.size() + (p.is_text ? p.text.size() : p.payload_json.size());
      // Names count too: with a limit of 262,144 bytes, three chunks of 65,536 go out and a fourth
      // waits. The first entry passes whatever its size, or an oversized one would block the
      // queue.
      if (n > 0 && bytes + size > max_bytes) break;
      bytes += size;
    }
    batch.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.begin() + n));
    pending_.erase(pending_.begin(), pending_.begin() + n);
    // A finished flood leaves no large buffer behind.
    if (pending_.empty()) pending_.shrink_to_fit();
    bool freed = false;
    for (const auto& p : batch) {
      if (!p.is_text) continue;
      text_drained_ += p.text.size();
      auto it = backlog_.find(p.name);
      if (it == backlog_.end()) continue;
      it->second -= std::min(it->second, p.text.size());
      if (it->second == 0) backlog_.erase(it);
      freed = true;
    }
    if (freed) room_.notify_all();
    more = !pending_.empty();
  }
  // The batch now belongs to this call alone, so checking and escaping its text does not hold up
  // producers.
  std::vector<Drained> out;
  out.reserve(batch.size());
  for (auto& p : batch) {
    // Text the page can take as a string as it is: well-formed UTF-8 without NUL (a script
    // argument ends at one). Other text goes as JSON, which escapes NUL and replaces bad bytes.
    const bool raw = p.is_text && p.text.find('\0') == std::string::npos && util::is_valid_utf8(p.text);
    if (p.is_text && !raw) p.payload_json = nlohmann::json(p.text).dump(-1, ' ', false, kReplace);
    out.push_back({std::move(p.name), raw ? std::move(p.text) : std::move(p.payload_json), raw});
  }
  return out;
}

}  // namespace zorvyn::desktop
