/*
 * Drives a dispatcher without a page by turning responders into promises and recording emitted
 * events in a shared, mutex-guarded state. The constructor installs the recording sink and the
 * destructor puts the old one back, so overlapping hosts must be destroyed in reverse order of
 * creation. Calls return futures, while tests read or await events through copies and a condition
 * variable.
 */
#include "app/headless_host.h"

namespace zorvyn::app {

HeadlessHost::HeadlessHost(Dispatcher& dispatcher)
    : dispatcher_(dispatcher), state_(std::make_shared<State>()) {
  previous_sink_ = runtime::set_event_sink([state = state_](std::string_view name, const Json& payload) {
    MutexLock lock(state->mutex);
    state->events.push_back(RecordedEvent{std::string(name), payload});
    state->event_cv.notify_all();
  });
}

HeadlessHost::~HeadlessHost() { runtime::set_event_sink(std::move(previous_sink_)); }

std::future<Answer> HeadlessHost::dispatch(std::string_view name, Json payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatcher_.dispatch(name, std::move(payload),
                       [state = state_, promise, answered = false](Answer answer) mutable {
                         if (answered) {  // a second answer for one call is a fault to report
                           MutexLock lock(state->mutex);
                           ++state->extra_answers;
                           return;
                         }
                         // Set before the promise is fulfilled, because a second set_value on one
                         // promise would throw.
                         answered = true;
                         promise->set_value(std::move(answer));
                       });
  return future;
}

Answer HeadlessHost::call(std::string_view name, Json payload, std::chrono::milliseconds timeout) {
  auto future = dispatch(name, std::move(payload));
  // Giving up is harmless to the call: the responder holds the promise, so a late answer still has
  // somewhere to go.
  if (future.wait_for(timeout) != std::future_status::ready)
    return Answer{false, "\"no answer within the timeout\""};
  return future.get();
}

std::vector<RecordedEvent> HeadlessHost::events() const {
  MutexLock lock(state_->mutex);
  return state_->events;
}

std::vector<RecordedEvent> HeadlessHost::events_named(std::string_view name) const {
  MutexLock lock(state_->mutex);
  std::vector<RecordedEvent> out;
  for (const auto& e : state_->events)
    if (e.name == name) out.push_back(e);
  return out;
}

bool HeadlessHost::wait_for_event(std::string_view name, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  MutexLock lock(state_->mutex);
  // Recounts the whole record on each wake-up, so events that arrived before the wait count too,
  // unless clear_events removed them.
  return state_->event_cv.wait_for(state_->mutex, timeout, [&]() REQUIRES(state_->mutex) {
    std::size_t seen = 0;
    for (const auto& e : state_->events)
      if (e.name == name) ++seen;
    return seen >= count;
  });
}

void HeadlessHost::clear_events() {
  MutexLock lock(state_->mutex);
  state_->events.clear();
}

std::size_t HeadlessHost::extra_answers() const {
  MutexLock lock(state_->mutex);
  return state_->extra_answers;
}

}  // namespace zorvyn::app
