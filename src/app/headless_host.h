#pragma once
// A host without a window, for tests and benchmarks: calls go to a dispatcher, answers come back
// through futures, and events are collected instead of reaching a page. While a HeadlessHost exists
// it owns the process's event sink (the previous sink is restored when it is destroyed).
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "runtime/events.h"
#include "util/mutex.h"

namespace zorvyn::app {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class HeadlessHost final {
 public:
  explicit HeadlessHost(Dispatcher& dispatcher = command_dispatcher());
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Starts a call; the future holds its one answer.
  std::future<Answer> dispatch(std::string_view name, Json payload);
  // Starts a call and waits for its answer; a call unanswered after `timeout` gives a rejected
  // Answer "no answer within the timeout" (the call itself keeps running).
  Answer call(std::string_view name, Json payload,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  // Waits until at least `count` events named `name` have arrived.
  bool wait_for_event(std::string_view name, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_events();

  // Answers beyond the first for one call (must stay 0).
  std::size_t extra_answers() const;

 private:
  // Shared with the sink and the responders, which may still run after the host is gone.
  struct State {
    Mutex mutex;
    CondVar event_cv;
    std::vector<RecordedEvent> events GUARDED_BY(mutex);
    std::size_t extra_answers GUARDED_BY(mutex) = 0;
  };

  Dispatcher& dispatcher_;
  std::shared_ptr<State> state_;
  runtime::EventSink previous_sink_;
};

}  // namespace zorvyn::app
