#pragma once
// Text-encoding conversion between UTF-8 (the program's one internal form) and the encodings of
// the WHATWG Encoding Standard, which is what editors and browsers mean by an encoding label.
//
// Decoders exist for what file viewing needs (UTF-8, UTF-16LE/BE, windows-1252) and behave like
// the standard's decoders: every malformed sequence becomes one U+FFFD and decoding never fails.
// Encoders exist for every encoding the standard names; a character the encoding cannot hold is an
// error, never a silent substitute. All functions are pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::util {

// The encoding a WHATWG label names, by its canonical name ("UTF-8", "windows-1252",
// "Shift_JIS", "UTF-16LE", ...). Labels match after trimming ASCII white space, ASCII
// case-insensitively. Unknown labels give nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label);

struct EncodingLabel {
  std::string_view label;     // lower-case, as the standard lists it
  std::string_view encoding;  // canonical name
};
// Every label the standard knows, sorted by label.
std::vector<EncodingLabel> encoding_labels();

// UTF-16 code units (little- or big-endian) to UTF-8. Unpaired surrogates and an odd last byte
// become U+FFFD. A BOM is not removed: callers that sniffed one pass the bytes after it.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// windows-1252 to UTF-8; every byte maps (0x81, 0x8D, 0x8F, 0x90, 0x9D to the C1 controls).
std::string decode_windows1252(std::string_view bytes);

// UTF-8 (maximal-subpart replacement, as utf8_lossy) or one of the decoders above, by canonical
// name. nullopt for an encoding without a decoder here.
std::optional<std::string> decode_text(std::string_view encoding, std::string_view bytes);

// Encodes valid UTF-8 `text` into the encoding with canonical name `encoding`. UTF-16 output has
// no BOM; "replacement" writes UTF-8 as the standard's encoder does. Fails with
// "character U+XXXX cannot be encoded in {encoding}", or "text is not valid UTF-8".
Result<std::string> encode_text(std::string_view encoding, std::string_view text);

}  // namespace zorvyn::util
