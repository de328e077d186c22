/*
 * Classifies, lower-cases, decodes and trims UTF-8 text, with ICU supplying the character
 * properties and case mappings. next_code_point is the shared step: trim_unicode and
 * take_code_points walk the text with it and return views into the caller's storage, which must
 * outlive them. lower_full works on whole strings instead, using a case map that each thread opens
 * on first use and keeps until it ends.
 */
#include "util/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

namespace zorvyn::util {
namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: ucasemap objects are not shareable across threads.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // A failed open leaves a null map for the rest of the thread's life, since the initialiser
    // runs once; lower_full then returns non-ASCII text unchanged.
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("root", 0, &status));
  }();
  return map.get();
}

bool all_ascii(std::string_view s) {
  size_t i = 0;
  // Eight bytes at a time: any high bit means non-ASCII.
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out(text);
  if (all_ascii(text)) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  UCaseMap* map = root_case_map();
  if (map == nullptr) return out;
  // Lower-casing can lengthen text: U+023A takes two bytes and its lower-case form U+2C65 three.
  // The extra room makes a second pass unlikely.
  out.resize(text.size() + text.size() / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second attempt has exactly enough
      // room. A missing terminator is only a warning to ICU, not a failure.
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_isUAlphabetic(c)) return true;
  const int8_t t = u_charType(c);
  // Adds the numbers that are not alphabetic, such as the digit 7 or the fraction U+00BD.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

char32_t lower_simple(char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); }

char32_t next_code_point(std::string_view s, size_t& i) {
  // Reads s[i] without a bounds check, so callers must keep i below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // A stray continuation byte or a sequence cut off by the end of the text advances by one byte,
  // so callers' loops still move on.
  if (len == 1 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: for len 3 it is 0x0F, so E2 82 AC gives 2, then
  // 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Picks the length from the size of cp alone, so the caller must pass a valid code point. U+20AC
// is written as E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    if (!is_unicode_space(next_code_point(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view take_code_points(std::string_view text, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    next_code_point(text, i);
    ++n;
  }
  return text.substr(0, i);
}

}  // namespace zorvyn::util
