/*
 * Binds libcurl's functions at run time and initialises the library before handing out the table.
 */
#include "platform/libcurl.h"

namespace zorvyn::platform {
namespace {

Result<const LibCurl*> bind_libcurl() {
  ZORVYN_LOAD_LIBRARY_TABLE(LibCurl, ZORVYN_LIBCURL_FUNCTIONS, "libcurl.so.4");
}

}  // namespace

Result<const LibCurl*> load_libcurl() {
  // Keeps the first outcome, errors included: after a failed load, later calls return the same
  // error.
  static const Result<const LibCurl*> ready = []() -> Result<const LibCurl*> {
    ZORVYN_TRY(table, bind_libcurl());
    if (const CURLcode rc = table->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return fail(std::string("cannot set up libcurl: ") + table->easy_strerror(rc));
    return table;
  }();
  return ready;
}

}  // namespace zorvyn::platform
