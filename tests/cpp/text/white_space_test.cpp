#include "text/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace om::text {
namespace {

TEST(WhiteSpace, TrimsEveryWhiteSpaceCharacter) {
  // Tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000; U+200B (zero width space) and U+FEFF are not White_Space.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_white_space(all + "1.5" + all), "1.5");
  EXPECT_EQ(trim_white_space(all), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "1"), "\xE2\x80\x8B" "1");
  EXPECT_EQ(trim_white_space("1\xEF\xBB\xBF"), "1\xEF\xBB\xBF");
  EXPECT_EQ(trim_white_space(" \xC3\xA9 "), "\xC3\xA9");
}

TEST(WhiteSpace, KeepsWhatIsNotWhiteSpace) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      // The information separators are not White_Space.
      {"\x1C" "1\x1F", "\x1C" "1\x1F"},
      {" \x1D ", "\x1D"},
      // Malformed bytes are kept, and a sequence is never cut: an overlong space, a lone
      // continuation byte, a sequence cut short at either end, the tail of U+3000 without its lead.
      {"\xC0\xA0" "a\xC0\xA0", "\xC0\xA0" "a\xC0\xA0"},
      {" \x80 ", "\x80"},
      {" \xE3\x80", "\xE3\x80"},
      {"\x80\x80 x", "\x80\x80 x"},
      {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
      {"x\xE3\xE3\x80\x80", "x\xE3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace om::text
