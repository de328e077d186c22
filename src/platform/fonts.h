#pragma once
// Which font families the system can draw text in, decided as the webview decides it. Every family of
// a page's font stack that the system lacks still costs the webview a fontconfig match for each size
// and weight it is asked in, and at start those misses added up to tens of milliseconds.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvyn::platform {

// The families of `wanted` (none of them generic, like "monospace") the system cannot draw, in the
// order given. A family is drawable when an installed font carries its name, when the font
// configuration binds it strongly to an installed font, or when its fixed alternate is drawable (the
// webview draws Arial as Helvetica, which Debian binds to Nimbus Sans). Any thread. The first call
// loads the font configuration (a few ms); nothing is drawn. Nothing when fontconfig cannot be used.
std::optional<std::vector<std::string>> missing_font_families(std::span<const std::string_view> wanted);

}  // namespace zorvyn::platform
