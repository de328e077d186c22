#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "util/random.h"
#include "util/text.h"

namespace zorvyn::util {
namespace {

TEST(OsErrorText, CarriesMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // truncated 2-byte sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8Fit, NeverCutsInsideACharacter) {
  // One character of each length: boundaries at 0, 1, 3, 6 and 10.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::size_t boundaries[] = {0, 1, 3, 6, 10};
  for (std::size_t max = 0; max <= text.size() + 2; ++max) {
    std::size_t want = 0;
    for (std::size_t b : boundaries)
      if (b <= max) want = b;
    EXPECT_EQ(utf8_fit(text, max), want) << "max " << max;
  }
}

TEST(Utf8Fit, TextThatIsNotUtf8IsCutAtTheLimit) {
  // No character has four continuation bytes: walking further back would only shrink binary data.
  const std::string binary(64, '\x80');
  EXPECT_EQ(utf8_fit(binary, 10), 10u);
  EXPECT_EQ(utf8_fit(binary, 2), 0u);  // continuation bytes from the start: nothing whole fits
  EXPECT_EQ(utf8_fit("\x80\x80\x80\x80\x80", 4), 4u);
}

TEST(RandomHex, LengthAlphabetAndFreshness) {
  for (std::size_t bytes : {0u, 1u, 8u, 32u}) EXPECT_EQ(random_hex(bytes).size(), 2 * bytes);
  std::set<char> seen;
  for (int i = 0; i < 64; ++i)
    for (char c : random_hex(16)) seen.insert(c);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "0123456789abcdef");
  EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
}  // namespace zorvyn::util
