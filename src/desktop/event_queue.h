#pragma once
// Events on their way to the page. Any thread pushes; the GTK main loop drains in push order.
//
// High-rate text streams ("terminal-output:{id}") are coalesced: consecutive chunks of one stream
// become one event, so a busy shell costs one script evaluation per batch, not one per read. A
// coalesced chunk stays below kMaxChunkBytes (longer texts are split), so the page, which counts
// chunks for its flow control, sees how much is really waiting. And a stream never holds more than
// kMaxStreamBacklogBytes here: its producer waits in push() until the page has taken some, so a
// slow page holds the shell's or the SSH channel's reader instead of filling memory.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/mutex.h"

namespace zorvyn::desktop {

// Tens of KiB: big enough that the per-event cost in the page is small, small enough that ten of
// them (the page's pause mark) are a few frames of terminal work, not seconds.
inline constexpr std::size_t kMaxChunkBytes = 64 * 1024;
// What one script evaluation carries: the page parses and dispatches it in well under a frame.
inline constexpr std::size_t kMaxBatchBytes = 256 * 1024;
// Undelivered text of one stream before its producer waits.
inline constexpr std::size_t kMaxStreamBacklogBytes = 1024 * 1024;
static_assert(kMaxChunkBytes <= kMaxBatchBytes && kMaxBatchBytes <= kMaxStreamBacklogBytes);

class EventQueue final {
 public:
  // `wake` is called (from the pushing thread) when the queue goes from empty to non-empty. The
  // thread that creates the queue is the one that drains it: push() never waits there.
  explicit EventQueue(std::function<void()> wake);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Events nobody listens to are dropped at push. The page announces its listeners per event name;
  // a new page load forgets them all. Events of a name nobody listens to any more are dropped from
  // the queue too (and their producers let go).
  void listen(std::string_view name);
  void unlisten(std::string_view name);
  void forget_listeners();

  // Waits (on any thread but the draining one) while the stream of a coalescing event has
  // kMaxStreamBacklogBytes undelivered, until the page takes some, stops listening, or close().
  void push(std::string_view name, const nlohmann::json& payload);

  // An event as the page receives it: a stream's text as it is, any other payload as JSON text.
  struct Drained {
    std::string name;
    std::string data;
    bool is_text = false;
  };

  // Takes pending events in push order, at most about `max_bytes` of them (one event always fits).
  // Empty when nothing is pending. Whatever remains stays queued and `more` is set.
  std::vector<Drained> drain(std::size_t max_bytes, bool& more);

  // Drops everything and lets every waiting producer go; later pushes are dropped. For the end of
  // the window.
  void close();

  // Undelivered bytes of one stream (its name and text), for tests and diagnostics.
  std::size_t backlog(std::string_view name) const;
  // Text of coalescing streams drained so far, in bytes.
  std::size_t text_bytes_drained() const;

  static bool coalesces(std::string_view name);

 private:
  struct Pending {
    std::string name;
    std::string payload_json;  // serialised on push so the payload's owner may change it afterwards
    std::string text;          // for coalescing streams: the raw text, serialised on drain
    bool is_text = false;
  };

  void drop_pending_of(std::string_view name) REQUIRES(mu_);

  std::function<void()> wake_;
  const std::thread::id drainer_;
  mutable Mutex mu_;
  CondVar room_;  // a stream's backlog went down
  std::vector<Pending> pending_ GUARDED_BY(mu_);
  std::map<std::string, int, std::less<>> listeners_ GUARDED_BY(mu_);
  std::map<std::string, std::size_t, std::less<>> backlog_ GUARDED_BY(mu_);  // text bytes per stream
  bool closed_ GUARDED_BY(mu_) = false;
  std::size_t text_drained_ GUARDED_BY(mu_) = 0;
};

}  // namespace zorvyn::desktop
