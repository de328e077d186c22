// Server replies the S3 client reads: listing pages, bucket lists, listing times, strict UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "s3/s3.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)zorvyn::s3::parse_list_page(200, body);
  (void)zorvyn::s3::parse_bucket_names(body);
  (void)zorvyn::s3::parse_s3_time_ms(body);
  (void)zorvyn::util::utf8_decode_error(body);
  return 0;
}
