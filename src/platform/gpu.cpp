/*
 * Guesses whether OpenGL would run on a GPU: environment variables that ask for software rendering
 * decide first, then device nodes are looked for.
 */
#include "platform/gpu.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zorvyn::platform {
namespace {

bool env_true(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  const std::string_view s(v);
  // The comparison is case-sensitive, so "FALSE" counts as true.
  return s != "0" && s != "false" && s != "no";
}

bool software_driver_asked() {
  const char* driver = std::getenv("GALLIUM_DRIVER");
  const std::string_view d = driver ? driver : "";
  return env_true("LIBGL_ALWAYS_SOFTWARE") || d == "llvmpipe" || d == "softpipe" || d == "swrast";
}

bool gpu_device_present() {
  std::error_code ec;
  // With ec, a missing /dev/dri gives an empty loop instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) return true;
  return std::filesystem::exists("/dev/nvidia0", ec);
}

}  // namespace

bool gpu_rendering_available() { return !software_driver_asked() && gpu_device_present(); }

}  // namespace zorvyn::platform
