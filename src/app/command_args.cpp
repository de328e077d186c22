#include "app/command_table.h"

namespace zorvyn::app::args_detail {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += cause;
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " expected a value for key ";
  text += key;
  text += " but the IPC call used a bytes payload";
  return text;
}

}  // namespace zorvyn::app::args_detail
