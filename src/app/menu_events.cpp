/*
 * Looks a menu id up in a fixed table, logs the matching row's line and emits its event with a
 * null payload; an id without a row falls through the loop with no effect.
 */
#include "app/menu_events.h"

#include <array>
#include <cstdio>

#include "runtime/events.h"
#include "util/log.h"

namespace zorvyn::app {
namespace {

struct MenuForward {
  std::string_view id;
  std::string_view line;
  std::string_view event;
};

constexpr std::array<MenuForward, 3> kMenuForwards{{
    {"custom_quit", "Cmd+Q intercepted via custom menu \u2014 forwarding to frontend", "app-quit-requested"},
    {"new_tab", "New Tab clicked via menu \u2014 forwarding to frontend", "menu-new-tab"},
    {"new_connection", "New Connection clicked via menu \u2014 forwarding to frontend",
     "menu-new-connection"},
}};

}  // namespace

void handle_menu_event(std::string_view menu_id) {
  for (const auto& forward : kMenuForwards) {
    if (forward.id != menu_id) continue;
    // Logged before the emit, so the click leaves a trace even if the emit throws.
    util::log_line("zorvyn", forward.line);
    try {
      runtime::emit(forward.event, nullptr);
    } catch (...) {
      // A failed emit is ignored: the menu keeps working.
    }
    return;
  }
}

}  // namespace zorvyn::app
