// Test programs start as the real program does: sessions a test leaves ending in the background
// must not meet a torn-down OpenSSL while the process exits, and the descriptor limit is raised.
#include "app/startup.h"
#include "platform/process_limits.h"

namespace {

[[gnu::constructor]] void keep_crypto_through_exit() { zorvyn::app::keep_crypto_through_exit(); }
[[gnu::constructor]] void raise_open_file_limit() { zorvyn::platform::raise_open_file_limit(); }

}  // namespace
