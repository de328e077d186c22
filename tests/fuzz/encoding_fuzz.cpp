// File bytes through the viewer's decoders: every output must be valid UTF-8, and what UTF-16 and
// windows-1252 decode must encode back to bytes that decode to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/encoding.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* enc : {"UTF-8", "UTF-16LE", "UTF-16BE", "windows-1252"}) {
    const auto text = zorvyn::util::decode_text(enc, bytes);
    if (!text || !zorvyn::util::is_valid_utf8(*text)) std::abort();
    const auto again = zorvyn::util::encode_text(enc, *text);
    if (!again) std::abort();  // every decoded character is encodable in its own encoding
    if (zorvyn::util::decode_text(enc, *again) != text) std::abort();
  }
  (void)zorvyn::util::encoding_for_label(bytes);
  return 0;
}
