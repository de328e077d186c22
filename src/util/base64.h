#pragma once
// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding). Encoding always pads.
// Decoding is strict, for stored data whose form is fixed: only the alphabet, no white space,
// canonical padding and zero trailing bits; anything else is refused with a description.
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::util {

std::string base64_encode_standard(std::string_view bytes);

// Errors: "invalid length {n}", "invalid character {c} at offset {i}", "invalid padding",
// "invalid trailing bits".
Result<std::string> base64_decode_standard(std::string_view text);

}  // namespace zorvyn::util
