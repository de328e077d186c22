#pragma once
// The process-wide terminal registries and the per-session events.
//
// Every terminal tab has a session id chosen by the front end. `terminal_sessions()` maps it to the
// open terminal (a local shell now; SSH sessions join the same map through their own
// TerminalSession implementation), `pending_ssh_sessions()` to the cancel flag of an SSH connect in
// progress. Each map has its own mutex, held only for a lookup, insert or removal: callers act on
// the shared session object after the lock is released, so nothing waits on a shell or the network
// while holding it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::terminal {

// One open terminal. All members are safe to call from any thread and never block on the shell.
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  // The local child's process id; none for SSH sessions.
  virtual std::optional<std::uint32_t> pid() const = 0;
  // Hands `data` to the terminal's input; it is written in order, later, by the session's own
  // thread, so a shell that does not read (its output paused) never blocks the caller.
  virtual Result<void> write_input(std::string data) = 0;
  virtual Result<void> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Flow control: while paused the session reads no output; input and resizes go on.
  virtual void set_paused(bool paused) = 0;
  // Ends the terminal (called once, after the session left the map).
  virtual void close() = 0;
  // Waits until the terminal's thread has done its last work (its audit entry included), after
  // close() or an end on the terminal's own side, at most until `deadline`; false when it had not
  // by then. Whoever holds the last reference still joins the thread.
  virtual bool wait_ended(std::chrono::steady_clock::time_point deadline) const = 0;
  // The working folder of the terminal's process.
  virtual Result<std::string> working_dir() const = 0;
};

using SessionPtr = std::shared_ptr<TerminalSession>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A mutex-guarded map from session id to a shared value.
template <typename V>
class SessionMap final {
 public:
  bool contains(std::string_view id) const {
    MutexLock lock(mu_);
    return map_.contains(std::string(id));
  }
  V get(std::string_view id) const {
    MutexLock lock(mu_);
    auto it = map_.find(std::string(id));
    return it == map_.end() ? V{} : it->second;
  }
  // Returns the value that was stored under `id` before, if any.
  V insert(std::string_view id, V value) {
    MutexLock lock(mu_);
    auto& slot = map_[std::string(id)];
    return std::exchange(slot, std::move(value));
  }
  V remove(std::string_view id) {
    MutexLock lock(mu_);
    auto it = map_.find(std::string(id));
    if (it == map_.end()) return V{};
    V out = std::move(it->second);
    map_.erase(it);
    return out;
  }
  // Removes the entry only while it is still `expected` (the same object, not an equal value), so
  // a finished attempt never removes a newer one that reuses the id.
  bool remove_if_same(std::string_view id, const V& expected) {
    MutexLock lock(mu_);
    auto it = map_.find(std::string(id));
    if (it == map_.end() || it->second != expected) return false;
    map_.erase(it);
    return true;
  }
  // Every entry, in the map's own order.
  std::vector<std::pair<std::string, V>> snapshot() const {
    MutexLock lock(mu_);
    return {map_.begin(), map_.end()};
  }

 private:
  mutable Mutex mu_;
  std::unordered_map<std::string, V> map_ GUARDED_BY(mu_);
};

SessionMap<SessionPtr>& terminal_sessions();
SessionMap<CancelFlag>& pending_ssh_sessions();

// At the program's end: cancels every SSH connect in progress, closes every terminal and waits
// for their threads (all are told to end first, so they end side by side).
void close_all_terminals();

std::string output_event_name(std::string_view session_id);  // "terminal-output:{id}"
std::string exit_event_name(std::string_view session_id);    // "terminal-exit:{id}"

// "terminal-status:{id}" with {"status": status, "message": message or null}.
void emit_terminal_status(std::string_view session_id, std::string_view status,
                          std::optional<std::string_view> message = std::nullopt);
// An event whose payload is one JSON string.
void emit_text_event(std::string_view name, std::string text);

}  // namespace zorvyn::terminal
