// Entry point: "--mcp" anywhere on the command line selects MCP mode, anything else desktop mode.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "desktop/host.h"

namespace {

int run(int argc, char** argv) {
  bool mcp = false, automation = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--mcp") mcp = true;
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  if (mcp) {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  zorvyn::desktop::HostOptions opts;
  opts.argv.assign(argv, argv + argc);
  opts.automation = automation;
  auto r = zorvyn::desktop::run_desktop_host(opts, [](std::string_view name, nlohmann::json args, auto respond) {
    if (name == "echo") return respond({true, args.dump()});
    respond({false, nlohmann::json("Command " + std::string(name) + " not found").dump()});
  });
  if (!r) {
    std::fprintf(stderr, "[zorvyn] error while running the application: %s\n", r.error().message.c_str());
    return 101;
  }
  return *r;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
