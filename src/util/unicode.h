#pragma once
// Unicode rules shared by notes and text search: full lower-case mapping (root locale, so a
// Turkish LANG never folds I to dotless i), the White_Space property and the alphanumeric class.
// Input is UTF-8; invalid sequences are passed through unchanged by lower_full.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvyn::util {

// Full lower-case mapping of UTF-8 text (ASCII fast path; ICU for the rest).
std::string lower_full(std::string_view text);

// True for code points with the White_Space property.
bool is_unicode_space(char32_t cp);

// Alphabetic or numeric (general category Nd, Nl or No).
bool is_alphanumeric(char32_t cp);

// First code point of the simple lower-case mapping.
char32_t lower_simple(char32_t cp);

// Text with White_Space code points removed from both ends.
std::string_view trim_unicode(std::string_view text);

// Decodes the code point at text[i] (valid UTF-8 expected) and advances i; U+FFFD on a bad byte.
char32_t next_code_point(std::string_view text, size_t& i);

void append_utf8(std::string& out, char32_t cp);

// At most `max_chars` code points of valid UTF-8 text.
std::string_view take_code_points(std::string_view text, size_t max_chars);

}  // namespace zorvyn::util
