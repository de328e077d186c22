/*
 * Reads a named environment variable only in builds compiled with ZORVYN_TEST_SETTINGS; unset and
 * empty variables both give nullopt.
 */
#include "util/test_settings.h"

#include <cstdlib>

namespace zorvyn::util {

bool test_settings_enabled() {
#ifdef ZORVYN_TEST_SETTINGS
  return true;
#else
  return false;
#endif
}

std::optional<std::string> test_setting(const char* name) {
  if (!test_settings_enabled()) return std::nullopt;
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace zorvyn::util
