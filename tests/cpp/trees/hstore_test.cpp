#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trees/hstore.h"

namespace om::trees {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Hstore, TagTexts) {
  struct Case {
    std::string_view text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {R"("height"=>"12 m", "genus"=>"Quercus")", {{"height", "12 m"}, {"genus", "Quercus"}}},
      // NULL and unquoted values drop their key; the next pair is still read.
      {R"("a"=>NULL, "b"=>"2")", {{"b", "2"}}},
      {R"("a"=>x, "b"=>"2")", {{"b", "2"}}},
      {R"("a"=>NULLX"b"=>"2")", {{"b", "2"}}},
      // An unterminated value ends the reading without its key.
      {R"("a"=>"1", "b"=>"open)", {{"a", "1"}}},
      // A stray "=" before the next key ends the reading; what was read stays.
      {R"("a"=>"1", = "b"=>"2")", {{"a", "1"}}},
      {R"("a" = "b")", {}},
      // A key without "=>" is dropped and the reading goes on at the same place.
      {R"("a" "b"=>"2")", {{"b", "2"}}},
      {R"("a")", {}},
      // Escapes: a backslash makes the next code point literal (\n is n).
      {R"("k\"q"=>"v\\w", "n"=>"a\nb")", {{"k\"q", "v\\w"}, {"n", "anb"}}},
      {"\"\xC3\xA9\"=>\"\\\xC3\xA9\"", {{"\xC3\xA9", "\xC3\xA9"}}},
      // A last backslash stands for itself, so the string never closes.
      {R"("a"=>"b\)", {}},
      {R"("a"=>"1", "b"=>"\)", {{"a", "1"}}},
      // A repeated key keeps its first place and takes the later value.
      {R"("a"=>"1","b"=>"2","a"=>"3")", {{"a", "3"}, {"b", "2"}}},
      // White_Space around "=>", multi-byte included (U+00A0, U+3000, U+0085, U+2029).
      {"\"a\"\xC2\xA0=>\xE3\x80\x80\"1\"", {{"a", "1"}}},
      {"\"a\"\xC2\x85\t=>\xE2\x80\xA9 \"1\"", {{"a", "1"}}},
      // U+200B and U+FEFF are not White_Space: the key is dropped, then the "=" ends it.
      {"\"a\"\xE2\x80\x8B=>\"1\"", {}},
      {"\"a\"=>\xEF\xBB\xBF\"1\", \"b\"=>\"2\"", {{"b", "2"}}},
      // Text around and between pairs is passed over.
      {R"(junk "a"=>"1";;"b"=>"")", {{"a", "1"}, {"b", ""}}},
      {R"("a"=)", {}},
      {R"("a"=>)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hstore_pairs(c.text), c.pairs) << c.text;
  }
}

TEST(Hstore, QuotedStringPositions) {
  const std::string_view text = R"(x "ab\"c" = "d")";
  const auto first = parse_hstore(text, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw, R"(ab\"c)");
  EXPECT_TRUE(first->escaped);
  EXPECT_EQ(first->text(), "ab\"c");
  EXPECT_EQ(first->next, 9u);
  EXPECT_FALSE(parse_hstore(text, first->next));  // "=" before the next quote
  const auto plain = parse_hstore(text, 11);
  ASSERT_TRUE(plain);
  std::string scratch;
  EXPECT_EQ(plain->text(scratch).data(), text.data() + 13);  // unescaped text is a view
  EXPECT_FALSE(parse_hstore(text, text.size()));
}

}  // namespace
}  // namespace om::trees
