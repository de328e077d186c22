#pragma once
// Events on their way to the page. Any thread pushes; the GTK main loop drains in push order.
// High-rate text streams ("terminal-output:{id}") are coalesced: consecutive chunks of one stream
// become one event, so a busy shell costs one script evaluation per frame, not one per read.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvyn::desktop {

class EventQueue final {
 public:
  // `wake` is called (from the pushing thread) when the queue goes from empty to non-empty.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Events nobody listens to are dropped at push. The page announces its listeners per event name;
  // a new page load forgets them all.
  void listen(std::string_view name);
  void unlisten(std::string_view name);
  void forget_listeners();

  void push(std::string_view name, const nlohmann::json& payload);

  // Takes pending events as one script argument: a JSON array of [name, payload] pairs, at most
  // about `max_bytes` long (one event always fits). Empty when nothing is pending. Whatever remains
  // stays queued and `more` is set.
  std::string drain(size_t max_bytes, bool& more);

  static bool coalesces(std::string_view name);

 private:
  struct Pending {
    std::string name;
    std::string payload_json;  // serialised on push so the payload's owner may change it afterwards
    std::string text;          // for coalescing streams: the raw text, serialised on drain
    bool is_text = false;
  };

  std::function<void()> wake_;
  std::mutex mu_;
  std::vector<Pending> pending_;                       // guarded by mu_
  std::map<std::string, int, std::less<>> listeners_;  // guarded by mu_
};

}  // namespace zorvyn::desktop
