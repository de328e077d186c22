#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <memory>
#include <utility>

namespace zorvyn::platform {
namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8* fc_text(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

// The webview's font manager asks fontconfig for the family after the user's configuration has
// rewritten the request, and takes the best match only when the matched font carries one of the
// rewritten request's names up to its last strongly bound one (the weak ones after it are the
// configuration's defaults); otherwise it goes on to the stack's next family. The family of the font
// it would take, or nothing.
std::optional<std::string> drawn_with(const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family))) return std::nullopt;
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(pattern.get());
  std::vector<std::string> names;
  std::size_t accepted = 0;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch;
       ++i) {
    if (value.type != FcTypeString) continue;
    names.emplace_back(reinterpret_cast<const char*>(value.u.s));
    if (binding != FcValueBindingWeak) accepted = names.size();
  }
  if (accepted == 0) accepted = names.size();  // all weak: all count

  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return std::nullopt;
  FcChar8* first = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &first) != FcResultMatch) return std::nullopt;
  FcChar8* matched = nullptr;
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matched) == FcResultMatch; ++i)
    for (std::size_t n = 0; n < accepted; ++n)
      if (strcasecmp(names[n].c_str(), reinterpret_cast<const char*>(matched)) == 0)
        return std::string(reinterpret_cast<const char*>(first));
  return std::nullopt;
}

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A family the webview finds no font for is tried once more under its fixed alternate name.
const char* alternate_name(const std::string& family) {
  constexpr std::pair<const char*, const char*> kAlternates[] = {
      {"arial", "Helvetica"},     {"helvetica", "Arial"},       {"courier", "Courier New"},
      {"courier new", "Courier"}, {"times", "Times New Roman"}, {"times new roman", "Times"}};
  for (const auto& [name, alternate] : kAlternates)
    if (strcasecmp(family.c_str(), name) == 0) return alternate;
  return nullptr;
}

}  // namespace

std::optional<FontFamilies> resolve_font_families(std::span<const std::string_view> wanted) {
  if (!FcInit()) return std::nullopt;
  FontFamilies out;
  for (const std::string_view w : wanted) {
    std::string family(w);
    const char* alternate = alternate_name(family);
    std::optional<std::string> font = drawn_with(family);
    if (!font && alternate) font = drawn_with(alternate);
    if (!font) {
      out.missing.push_back(std::move(family));
      continue;
    }
    // Only a name the webview takes at once: its own font, under its own name.
    if (!same_name(*font, family) && same_name(drawn_with(*font).value_or(""), *font))
      out.drawn_as.emplace_back(std::move(family), std::move(*font));
  }
  return out;
}

}  // namespace zorvyn::platform
