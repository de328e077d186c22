/*
 * Maps encoding labels to encoding names and converts text between UTF-8 and those encodings.
 * encoding_for_label yields the name that decode_text and encode_text expect; both compare it
 * exactly, so a raw label has to go through the lookup first. Decoding covers UTF-8, UTF-16 and
 * windows-1252, with U+FFFD for malformed UTF-16. Encoding covers every name in the label table:
 * some through code points and the small tables here, the rest through an ICU converter. It never
 * writes a substitute; the first character without a mapping fails the whole call.
 */
#include "util/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::util {
namespace {

// Both views point at string literals, so a name handed out by encoding_for_label stays valid for
// the life of the process.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the WHATWG Encoding Standard, sorted by label for binary search.
constexpr Label kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// The comparison is strict, so a duplicate label fails as well. Order is by character, not by
// number: "iso-8859-10" comes before "iso-8859-2", just as the binary search compares them.
constexpr bool labels_sorted() {
  for (size_t i = 1; i < std::size(kLabels); ++i)
    if (!(kLabels[i - 1].label < kLabels[i].label)) return false;
  return true;
}
static_assert(labels_sorted(), "kLabels must stay sorted for binary search");

// The converter in the system's ICU data that carries each legacy encoding of the standard.
struct IcuName {
  // Spelled exactly as in the right column of kLabels, since encode_text compares the two for
  // equality.
  std::string_view encoding;
  // A C string, because ucnv_open needs a terminating zero that a string_view does not promise.
  const char* converter;
};
// Names that encode_text handles itself, such as UTF-8, windows-1252 and ISO-8859-16, have no row.
// ISO-8859-8-I shares a converter with ISO-8859-8 because the two differ in text direction, not in
// their bytes. The search is linear, so the order of the rows is free. A label with a new encoding
// name needs a row here or a branch in encode_text.
constexpr IcuName kIcuConverters[] = {
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GBK"},
    {"gb18030", "gb18030"},
    {"Big5", "Big5"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
};

// windows-1252 bytes 0x80..0x9F; 0xA0..0xFF equal their code points.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ISO-8859-16 bytes 0xA0..0xFF (0x80..0x9F are the C1 controls); the system's ICU data has no
// converter for it.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// U+FFFD in UTF-8.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Decodes valid UTF-8 into code points; callers have checked validity.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  // An upper bound, as each code point takes at least one byte.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The low six bits of the k-th byte after the lead byte. There is no bounds check: valid UTF-8
    // guarantees that these bytes exist.
    const auto at = [&](size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
    };
    // The lead byte alone decides the length. Testing only upper limits is enough because in valid
    // UTF-8 a continuation byte never stands in the lead position.
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if (c < 0xE0) {
      out.push_back((static_cast<char32_t>(c & 0x1F) << 6) | at(1));
      i += 2;
    } else if (c < 0xF0) {
      // For the euro sign, E2 82 AC, the parts are 0x2000, 0x80 and 0x2C, together U+20AC.
      out.push_back((static_cast<char32_t>(c & 0x0F) << 12) | (at(1) << 6) | at(2));
      i += 3;
    } else {
      // F0 9F 98 80 gives 0x1F000 | 0x600, that is U+1F600.
      out.push_back((static_cast<char32_t>(c & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3));
      i += 4;
    }
  }
  return out;
}

// Returns the bare error so that it converts to the Result of whichever encoder calls it. Short
// code points are padded to four digits, as in U+00E9; longer ones are printed in full, as in
// U+1F600.
std::unexpected<Error> unencodable(char32_t cp, std::string_view encoding) {
  return fail(fmt::format("character U+{:04X} cannot be encoded in {}", static_cast<uint32_t>(cp), encoding));
}

// Writes no byte order mark; a caller that wants one has to put U+FEFF into the text.
std::string encode_utf16(const std::vector<char32_t>& cps, bool big_endian) {
  std::string out;
  out.reserve(cps.size() * 2);
  const auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  for (char32_t cp : cps) {
    // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Cannot be a lone surrogate, because valid UTF-8 contains none.
      unit(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A single-byte encoding whose bytes below `table_start` and in [`identity_from`, 0xFF] equal
// their code points and whose other bytes come from `table` (byte table_start + index).
template <size_t N>
Result<std::string> encode_single_byte(const std::vector<char32_t>& cps, std::string_view encoding,
                                       const std::array<char16_t, N>& table, unsigned table_start,
                                       unsigned identity_from) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    // These two ranges skip the table. With `identity_from` at 0x100 the second one is empty.
    if (cp < table_start || (cp >= identity_from && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    // The position in the table is the byte's distance from `table_start`. In windows-1252 the em
    // dash U+2014 is found at index 23, so it becomes 0x80 + 23 = 0x97.
    size_t k = 0;
    while (k < N && table[k] != cp) ++k;
    // Also catches code points that look like bytes: U+0080 is refused in windows-1252, where byte
    // 0x80 is the euro sign.
    if (k == N) return unencodable(cp, encoding);
    out += static_cast<char>(table_start + k);
  }
  return out;
}

// ASCII stays as it is, and bytes 0x80 to 0xFF are represented by the private-use range U+F780 to
// U+F7FF. U+F7E9 therefore becomes byte 0xE9, while U+00E9 itself is refused.
Result<std::string> encode_x_user_defined(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    if (cp < 0x80)
      out += static_cast<char>(cp);
    else if (cp >= 0xF780 && cp <= 0xF7FF)
      out += static_cast<char>(cp - 0xF780 + 0x80);
    else
      return unencodable(cp, "x-user-defined");
  }
  return out;
}

// Lets the unique_ptr close the converter on every way out of encode_with_icu. The deleter is not
// called for a null pointer, so a failed open needs no special case.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU converts from UTF-16, so the text is first turned into UTF-16 and then into the target
// encoding. A result is returned only when the whole text could be converted.
Result<std::string> encode_with_icu(const char* converter, std::string_view encoding, std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t units = 0;
  // Measures only: with no destination, ICU reports the needed length in `units` and signals a
  // buffer overflow, which is the expected outcome here and not an error.
  u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return fail("text is not valid UTF-8");
  std::u16string utf16(static_cast<size_t>(units), u'\0');
  // ICU functions do nothing when they are handed a failure code, so the overflow from the
  // measuring call has to be cleared first.
  err = U_ZERO_ERROR;
  // The buffer has no room for a terminating zero. ICU reports that as a warning, which U_FAILURE
  // does not count.
  u_strFromUTF8(utf16.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return fail("text is not valid UTF-8");

  err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter, &err));
  if (U_FAILURE(err)) return fail(fmt::format("no converter for {}: {}", encoding, u_errorName(err)));
  // Stop at the first character without a mapping instead of writing a substitute.
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // Fallbacks are one-way mappings to a merely similar character, which would not decode back to
  // the same text.
  ucnv_setFallback(conv.get(), false);

  // Sized for the longest possible output, so a single conversion call is enough and no loop for a
  // full buffer is needed.
  std::string out(
      static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(units, ucnv_getMaxCharSize(conv.get()))) + 16, '\0');
  // ICU moves this pointer past the last byte it writes; the final length is worked out from it.
  char* dst = out.data();
  const UChar* src = utf16.data();
  err = U_ZERO_ERROR;
  // The flush argument is true because this is the entire input. Stateful encodings need that to
  // finish properly: ISO-2022-JP switches back to ASCII at the end.
  ucnv_fromUnicode(conv.get(), &dst, out.data() + out.size(), &src, utf16.data() + utf16.size(), nullptr,
                   true, &err);
  // With the stop callback set, these two codes mean that one character could not be converted,
  // which is reported by its code point instead of by an ICU error name.
  if (err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND) {
    UChar bad[4];
    // Capacity on the way in, number of units on the way out.
    int8_t len = 4;
    UErrorCode e2 = U_ZERO_ERROR;
    ucnv_getInvalidUChars(conv.get(), bad, &len, &e2);
    // If ICU hands back no units, the message names U+FFFD.
    char32_t cp = len > 0 ? bad[0] : 0xFFFD;
    // A character beyond 16 bits arrives as two units. They are joined so that the message names
    // the character and not half of it: D83D and DE00 give U+1F600.
    if (len == 2 && bad[0] >= 0xD800 && bad[0] < 0xDC00)
      cp = 0x10000 + ((static_cast<char32_t>(bad[0]) - 0xD800) << 10) + (bad[1] - 0xDC00);
    return unencodable(cp, encoding);
  }
  if (U_FAILURE(err)) return fail(fmt::format("encoding into {} failed: {}", encoding, u_errorName(err)));
  // Cuts the generously sized buffer down to the bytes written.
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace

// The label table as a list, in its sorted order. The strings are views of the static table, not
// copies.
std::vector<EncodingLabel> encoding_labels() {
  std::vector<EncodingLabel> out;
  for (const auto& l : kLabels) out.push_back({l.label, l.encoding});
  return out;
}

// Surrounding white space and letter case do not matter: " UTF8\n" is trimmed and lowered to
// "utf8" and yields "UTF-8". An empty or unknown label gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && ws(label.back())) label.remove_suffix(1);
  // The longest label is 19 characters; anything longer cannot match.
  if (label.empty() || label.size() > 32) return std::nullopt;
  // The table holds lower-case labels only.
  const std::string lower = ascii_lower(label);
  const auto* end = std::end(kLabels);
  const auto* it = std::lower_bound(std::begin(kLabels), end, lower,
                                    [](const Label& l, const std::string& key) { return l.label < key; });
  // lower_bound returns the first label not less than the key, which for an unknown label is
  // merely its neighbour, so equality has to be checked.
  if (it == end || it->label != lower) return std::nullopt;
  return it->encoding;
}

// Never fails: each malformed piece becomes U+FFFD and decoding goes on. A byte order mark is not
// removed but decoded like any other character, as U+FEFF.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads two bytes, so it may only be called with an index below `whole`.
  const auto unit = [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  };
  size_t i = 0;
  // The length rounded down to an even number; an odd last byte is dealt with after the loop.
  const size_t whole = bytes.size() & ~size_t{1};
  while (i < whole) {
    const char16_t u = unit(i);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && i == whole) {
      // A lead surrogate at the end and an odd last byte are one error, not two.
      out += kReplacementChar;
      // Leaves before the check for an odd byte. The five bytes 41 00 3D D8 00, read as
      // little-endian, give "A" and a single U+FFFD.
      return out;
    } else if (u <= 0xDBFF) {
      const char16_t next = unit(i);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits: D801 and DC37 give 0x10000 + 0x400 + 0x37, that is U+10437.
        // The second unit is skipped only in this case.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
      } else {
        out += kReplacementChar;  // the next unit is decoded on its own
      }
    } else {
      // A trail surrogate with no lead before it.
      out += kReplacementChar;
    }
  }
  if (bytes.size() % 2) out += kReplacementChar;
  return out;
}

// Cannot fail, because each of the 256 byte values has a code point. Byte 0x93, for example, is
// entry 19 of the table, the opening quotation mark U+201C.
std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else if (b < 0xA0)
      append_utf8(out, kWindows1252High[b - 0x80]);
    else
      append_utf8(out, b);
  }
  return out;
}

// nullopt means that there is no decoder here for the encoding, not that the bytes are bad. Names
// such as "GBK" get it although encode_text supports them.
std::optional<std::string> decode_text(std::string_view encoding, std::string_view bytes) {
  if (encoding == "UTF-8") return utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "windows-1252") return decode_windows1252(bytes);
  return std::nullopt;
}

Result<std::string> encode_text(std::string_view encoding, std::string_view text) {
  // Has to come first: code_points relies on valid input and would otherwise read past the end of
  // a truncated sequence.
  if (!is_valid_utf8(text)) return fail("text is not valid UTF-8");
  // The "replacement" encoding has no encoder of its own, so its text goes out as UTF-8.
  if (encoding == "UTF-8" || encoding == "replacement") return std::string(text);
  if (encoding == "UTF-16LE") return encode_utf16(code_points(text), false);
  if (encoding == "UTF-16BE") return encode_utf16(code_points(text), true);
  if (encoding == "windows-1252")
    return encode_single_byte(code_points(text), encoding, kWindows1252High, 0x80, 0xA0);
  if (encoding == "x-user-defined") return encode_x_user_defined(code_points(text));
  // 0x100 switches the upper identity range off. Byte 0xC3 stands for U+0102 here, so code points
  // from 0xA0 up must all be looked up in the table.
  if (encoding == "ISO-8859-16")
    return encode_single_byte(code_points(text), encoding, kIso8859_16High, 0xA0, 0x100);
  for (const auto& icu : kIcuConverters)
    if (icu.encoding == encoding) return encode_with_icu(icu.converter, encoding, text);
  // Reached by names that are not in the exact spelling too, such as "utf-8" in lower case.
  return fail(fmt::format("unknown encoding: {}", encoding));
}

}  // namespace zorvyn::util
