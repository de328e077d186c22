#pragma once
// Text helpers shared by components: OS error texts, lossy UTF-8, ASCII case and hex.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::util {

// "{strerror} (os error N)", the form every OS failure takes in error texts.
std::string os_error_text(int errnum);

// Replaces each ill-formed UTF-8 sequence with U+FFFD (one per maximal invalid subpart),
// so that anything handed to JSON serialisation is valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Strict decoding: nullopt for well-formed UTF-8, otherwise the first fault as
// "invalid utf-8 sequence of {n} bytes from index {i}" (n = maximal invalid subpart) or
// "incomplete utf-8 byte sequence from index {i}" (input ends inside a sequence).
std::optional<std::string> utf8_decode_error(std::string_view bytes);

// Bytes of the longest prefix of `text` of at most `max` bytes that does not end inside a UTF-8
// sequence: a cut never lands before a continuation byte. Text that is not UTF-8 (four or more
// continuation bytes in a row at the cut) is cut at `max`.
std::size_t utf8_fit(std::string_view text, std::size_t max);

// How much of an argument an error text quotes: a 10 MB path must not make a 10 MB error.
inline constexpr std::size_t kMaxQuotedChars = 200;

// `text` as an error text quotes it: its first kMaxQuotedChars characters and "…" when longer
// (characters are UTF-8 sequences; other bytes count one each).
std::string quoted_excerpt(std::string_view text);

// Replaces each occurrence in `message` of `quoted`, when it is longer than kMaxQuotedChars
// characters, by quoted_excerpt(quoted).
void shorten_quoted(std::string& message, std::string_view quoted);

// A-Z mapped to a-z; every other byte unchanged (protocol names, headers, tool output).
std::string ascii_lower(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// A path as UTF-8 text for display and results; invalid bytes become U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// A name for a new local or remote entry (a copy's destination name, a new name, a new file or
// folder) is one path component: joined onto its folder it must stay inside that folder. Empty is
// left to the caller (some take it as "use the source's name"). Errors: "invalid name: contains a
// NUL byte", "invalid name \"{name}\": must be a single file or folder name (no \"/\", not \".\" or
// \"..\")" (the name shown with invalid UTF-8 replaced).
Result<void> check_entry_name(std::string_view name);

}  // namespace zorvyn::util
