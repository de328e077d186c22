#include "app/menu_events.h"

#include <array>
#include <cstdio>

#include "runtime/events.h"

namespace zorvyn::app {
namespace {

struct MenuForward {
  std::string_view id;
  const char* line;
  std::string_view event;
};

constexpr std::array<MenuForward, 3> kMenuForwards{{
    {"custom_quit", "[zorvyn] Cmd+Q intercepted via custom menu \u2014 forwarding to frontend\n",
     "app-quit-requested"},
    {"new_tab", "[zorvyn] New Tab clicked via menu \u2014 forwarding to frontend\n", "menu-new-tab"},
    {"new_connection", "[zorvyn] New Connection clicked via menu \u2014 forwarding to frontend\n",
     "menu-new-connection"},
}};

}  // namespace

void handle_menu_event(std::string_view menu_id) {
  for (const auto& forward : kMenuForwards) {
    if (forward.id != menu_id) continue;
    std::fputs(forward.line, stderr);  // a closed stderr just loses the line
    try {
      runtime::emit(forward.event, nullptr);
    } catch (...) {
      // A failed emit is ignored: the menu keeps working.
    }
    return;
  }
}

}  // namespace zorvyn::app
