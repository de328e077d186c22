#pragma once
// The 148 front-end command names with their kinds, in registration order. This list is the one
// source of truth for which names the dispatcher answers; components install the handlers. A name
// whose handler is not installed answers "{name} is not available in this build".
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "app/command_table.h"

namespace zorvyn::app {

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

inline constexpr std::size_t kCommandCount = 148;

std::span<const CommandInfo, kCommandCount> command_list();

}  // namespace zorvyn::app
