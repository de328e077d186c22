#include "app/command_table.h"
#include "app/dispatcher.h"

// Each component that serves commands has one line in command_components.def.
#define COMMAND_COMPONENT(component)                         \
  namespace zorvyn::app {                                    \
  void register_##component##_commands(CommandTable& table); \
  }
#include "app/command_components.def"
#undef COMMAND_COMPONENT

namespace zorvyn::app {

void register_all_commands(CommandTable& table) {
#define COMMAND_COMPONENT(component) register_##component##_commands(table);
#include "app/command_components.def"
#undef COMMAND_COMPONENT
  (void)table;
}

}  // namespace zorvyn::app
