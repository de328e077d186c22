// Test programs start as the real program does: sessions a test leaves ending in the background
// must not meet a torn-down OpenSSL while the process exits.
#include "app/startup.h"

namespace {

[[gnu::constructor]] void keep_crypto_through_exit() { zorvyn::app::keep_crypto_through_exit(); }

}  // namespace
