#pragma once
// How the webview draws the font families a page names, decided as the webview decides it. Each
// family of a page's font stack costs the webview a lookup for each size and weight it is asked in, and
// each lookup tests the binding of every name the font configuration adds to the request (about 130
// fontconfig matches on Debian). A family the system lacks costs that for nothing, and one drawn
// through its fixed alternate costs it twice; at start those lookups added up to tens of milliseconds.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvyn::platform {

struct FontFamilies {
  // The families the system cannot draw, in the order given.
  std::vector<std::string> missing;
  // The families it draws with an installed font of another name, each with that font's family, in
  // the order given: asked for by that name, the webview finds the font in one lookup.
  std::vector<std::pair<std::string, std::string>> drawn_as;
};

// For the families of `wanted` (none of them generic, like "monospace"). A family is drawable when an
// installed font carries its name, when the font configuration binds it strongly to an installed font,
// or when its fixed alternate is drawable (the webview draws Arial as Helvetica, which Debian binds to
// Nimbus Sans). Any thread. The first call loads the font configuration (a few ms); nothing is drawn.
// Nothing when fontconfig cannot be used.
std::optional<FontFamilies> resolve_font_families(std::span<const std::string_view> wanted);

}  // namespace zorvyn::platform
