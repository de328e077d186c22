#pragma once
// Incremental UTF-8 decoding of terminal output. A sequence cut by the end of one read waits in
// the carry for the next read, so only bytes that are really ill-formed become U+FFFD.
#include <string>
#include <string_view>

namespace zorvyn::terminal {

// Decodes `carry` + `bytes`; an incomplete sequence at the end stays in `carry` (at most 3 bytes).
std::string decode_utf8_with_carry(std::string& carry, std::string_view bytes);

// What is left in `carry` at the end of the stream, each ill-formed part as U+FFFD; empties it.
std::string flush_utf8_carry(std::string& carry);

}  // namespace zorvyn::terminal
