#pragma once
// The one way events leave a component for the page: emit(name, payload).
// The desktop host installs the sink; tests install their own to collect events.
// Safe to call from any thread; without a sink, events are dropped.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvyn::runtime {

using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// Replaces the sink; returns the previous one. Pass an empty function to drop events.
EventSink set_event_sink(EventSink sink);

void emit(std::string_view name, const nlohmann::json& payload);

}  // namespace zorvyn::runtime
