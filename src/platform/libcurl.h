#pragma once
// libcurl, mapped when the first HTTP request is made (an S3 bucket, the updater).
#include <curl/curl.h>

#include "platform/shared_library.h"

namespace zorvyn::platform {

// Fields without the "curl_" prefix: the header defines curl_easy_setopt and curl_easy_getinfo as
// type-checking macros, which would also rewrite a field of that name.
// clang-format off
#define ZORVYN_LIBCURL_FUNCTIONS(X)       \
  X(easy_cleanup, curl_easy_cleanup)      \
  X(easy_getinfo, curl_easy_getinfo)      \
  X(easy_init, curl_easy_init)            \
  X(easy_perform, curl_easy_perform)      \
  X(easy_reset, curl_easy_reset)          \
  X(easy_setopt, curl_easy_setopt)        \
  X(easy_strerror, curl_easy_strerror)    \
  X(global_init, curl_global_init)        \
  X(slist_append, curl_slist_append)      \
  X(slist_free_all, curl_slist_free_all)
// clang-format on

ZORVYN_LIBRARY_TABLE(LibCurl, ZORVYN_LIBCURL_FUNCTIONS);

// Loads libcurl and runs its global set-up once, on the first call (any thread); a request fails
// with its error.
Result<const LibCurl*> load_libcurl();

// The loaded table: only where a handle exists, which needed load_libcurl.
inline const LibCurl& libcurl() { return loaded<LibCurl>(); }

}  // namespace zorvyn::platform
