#pragma once
// Scripts the host injects into the top frame of its own page, at document start.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fonts.h"

namespace zorvyn::desktop {

// What the page is told about its run, as fields of window.__ZORVYN_IPC__.
struct PageHints {
  bool automation = false;  // a test driver controls the window
  bool gpu = true;          // OpenGL draws on a GPU (else the page keeps to its plain renderers)
  // How the system draws page_font_families(); nothing when that is not known (the page then keeps
  // its font stacks whole).
  std::optional<platform::FontFamilies> fonts;
};

// Every font family the page's font stacks name, generic ones aside: the page drops those the
// system lacks from its stacks before its first style, so the webview does not look them up.
std::span<const std::string_view> page_font_families();

// Defines window.__ZORVYN_IPC__ (invoke, listen, the hints and the host's delivery hooks) for this
// run's key.
std::string bridge_script(std::string_view invoke_key, const PageHints& hints);

// Window dragging from elements carrying data-zorvyn-drag-region, and external links handed to the
// system's opener.
std::string_view drag_region_script();
std::string_view external_links_script();

}  // namespace zorvyn::desktop
