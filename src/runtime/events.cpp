#include "runtime/events.h"
#include "util/mutex.h"

#include <memory>

namespace zorvyn::runtime {
namespace {

// The sink is swapped rarely and read on every emit: readers copy a shared_ptr under the lock and
// call it outside, so a slow sink never blocks another thread's emit or a sink change.
Mutex sink_mutex;
std::shared_ptr<const EventSink> current_sink GUARDED_BY(sink_mutex);

}  // namespace

EventSink set_event_sink(EventSink sink) {
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  MutexLock lock(sink_mutex);
  auto prev = std::exchange(current_sink, std::move(next));
  return prev ? *prev : EventSink{};
}

void emit(std::string_view name, const nlohmann::json& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    MutexLock lock(sink_mutex);
    sink = current_sink;
  }
  if (sink) (*sink)(name, payload);
}

}  // namespace zorvyn::runtime
