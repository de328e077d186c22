// Entry point: "--mcp" anywhere on the command line selects MCP mode, anything else desktop mode.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int run(int argc, char** argv) {
  bool mcp = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--mcp") mcp = true;
  if (mcp) {
    // The MCP server is not built yet: consume standard input and end cleanly.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  std::fputs("[zorvyn] desktop mode is not built yet; run with --mcp\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
