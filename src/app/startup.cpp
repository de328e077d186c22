#include "app/startup.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "app/dispatcher.h"
#include "platform/stack_thread.h"
#include "runtime/runtime.h"

namespace zorvyn::app {
namespace {

int startup_failure(std::string_view what, std::string_view cause) {
  std::fprintf(stderr, "[zorvyn] %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(cause.size()), cause.data());
  return kStartupFailureExitCode;
}

}  // namespace

void keep_crypto_through_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

bool is_mcp_mode(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--mcp") return true;
  return false;
}

int run_desktop_mode(const DesktopStartup& startup) {
  command_dispatcher();  // every component's rows are in place before the page can call

  constexpr std::string_view kContextFailed = "the generated application context failed during creation";
  Result<void> context = fail("no context builder");
  std::exception_ptr context_error;
  Result<void> thread = platform::run_on_stack_thread(kContextThreadStackBytes, [&] {
    try {
      context = startup.build_context ? startup.build_context() : fail("no context builder");
    } catch (...) {
      context_error = std::current_exception();
    }
  });
  if (!thread) return startup_failure("unable to create thread with 8MiB stack", thread.error().message);
  if (context_error) return startup_failure(kContextFailed, runtime::exception_text(context_error));
  if (!context) return startup_failure(kContextFailed, context.error().message);

  try {
    Result<int> ran = startup.build_and_run ? startup.build_and_run() : fail("no application");
    if (!ran) return startup_failure("error while running the application", ran.error().message);
    return *ran;
  } catch (...) {
    return startup_failure("error while running the application",
                           runtime::exception_text(std::current_exception()));
  }
}

}  // namespace zorvyn::app
