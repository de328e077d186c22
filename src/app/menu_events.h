#pragma once
// Menu events forwarded to the page. The program builds no menu itself; a host whose menu carries
// these ids calls handle_menu_event, from any thread.
#include <string_view>

namespace zorvyn::app {

// "custom_quit" -> "app-quit-requested", "new_tab" -> "menu-new-tab",
// "new_connection" -> "menu-new-connection": one line on standard error, then the event with a null
// payload. Any other id is ignored.
void handle_menu_event(std::string_view menu_id);

}  // namespace zorvyn::app
