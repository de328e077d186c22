#include "desktop/event_queue.h"

namespace zorvyn::desktop {
namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

bool EventQueue::coalesces(std::string_view name) { return name.substr(0, 16) == "terminal-output:"; }

void EventQueue::listen(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(name), 0).first;
  ++it->second;
}

void EventQueue::unlisten(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(name);
  if (it != listeners_.end() && --it->second <= 0) listeners_.erase(it);
}

void EventQueue::forget_listeners() {
  std::lock_guard lock(mu_);
  listeners_.clear();
}

void EventQueue::push(std::string_view name, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mu_);
    if (!listeners_.contains(name)) return;
  }
  Pending p;
  p.name.assign(name);
  if (coalesces(name) && payload.is_string()) {
    p.is_text = true;
    p.text = payload.get<std::string>();
  } else {
    p.payload_json = payload.dump(-1, ' ', false, kReplace);
  }
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    was_empty = pending_.empty();
    if (p.is_text && !pending_.empty() && pending_.back().is_text && pending_.back().name == p.name) {
      pending_.back().text += p.text;
    } else {
      pending_.push_back(std::move(p));
    }
  }
  if (was_empty && wake_) wake_();
}

std::string EventQueue::drain(size_t max_bytes, bool& more) {
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mu_);
    size_t bytes = 0, n = 0;
    for (; n < pending_.size(); ++n) {
      const auto& p = pending_[n];
      const size_t size = p.name.size() + (p.is_text ? p.text.size() : p.payload_json.size());
      if (n > 0 && bytes + size > max_bytes) break;
      bytes += size;
    }
    batch.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.begin() + n));
    pending_.erase(pending_.begin(), pending_.begin() + n);
    more = !pending_.empty();
  }
  if (batch.empty()) return {};
  std::string out = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) out += ',';
    out += '[';
    out += nlohmann::json(batch[i].name).dump(-1, ' ', false, kReplace);
    out += ',';
    out += batch[i].is_text ? nlohmann::json(batch[i].text).dump(-1, ' ', false, kReplace)
                            : batch[i].payload_json;
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace zorvyn::desktop
