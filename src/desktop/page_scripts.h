#pragma once
// Scripts the host injects into the top frame of its own page, at document start.
#include <string>
#include <string_view>

namespace zorvyn::desktop {

// Defines window.__ZORVYN_IPC__ (invoke, listen, and the host's delivery hooks) for this run's key;
// `automation` (the window is driven by a test driver) is passed on to the page as is.
std::string bridge_script(std::string_view invoke_key, bool automation);

// Window dragging from elements carrying data-zorvyn-drag-region, and external links handed to the
// system's opener.
std::string_view drag_region_script();
std::string_view external_links_script();

}  // namespace zorvyn::desktop
