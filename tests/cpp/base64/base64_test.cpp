#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base64/base64.h"

namespace om::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The decoded bytes, or the decoder's error text.
std::string decode_text(std::string_view text) {
  auto size = decoded_size(text);
  if (!size) return "error: " + size.error().message();
  std::string out(size.value(), '\0');
  auto r = decode_into(text, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!r) return "error: " + r.error().message();
  return out;
}

TEST(Base64, KnownVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xff\xff\xff", "/////w=="}, {"\xfb\xef\xbe", "++++"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), encoded);
    EXPECT_EQ(decode_text(encoded), plain);
  }
}

TEST(Base64, RefusalsCarryTheExactPositionAndByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AAAAAA", "Invalid input length: 6"},
      {"A", "Invalid input length: 1"},
      {"A===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"AAAA====", "Invalid padding"},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"AA==AAAA", "Invalid symbol 61, offset 2."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"AAAA!AAA", "Invalid symbol 33, offset 4."},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAA", "Invalid symbol 45, offset 27."},
      {"AAA\x80", "Invalid symbol 128, offset 3."},
      {"A!==", "Invalid symbol 33, offset 1."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"AA!B", "Invalid symbol 33, offset 2."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(decode_text(text), "error: " + std::string(message)) << text;
  }
}

TEST(Base64, DecodedSizeLooksOnlyAtLengthAndPadding) {
  EXPECT_EQ(decoded_size("!!!!!!==").value(), 4u);
  EXPECT_EQ(decoded_size("").value(), 0u);
  EXPECT_EQ(decoded_size("AAA=").value(), 2u);
}

// The word-at-a-time paths against a one-symbol-at-a-time reference, at every length around
// the block sizes and with a bad byte at every position.
TEST(Base64, FastPathsAgreeWithBytewiseReference) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 80; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string text = encode(data);
    ASSERT_EQ(text.size(), encoded_length(n));
    std::vector<std::uint8_t> back(n);
    ASSERT_TRUE(decode_into(text, back.data()).ok());
    EXPECT_EQ(back, data);
    const std::size_t body = text.size() - (n % 3 == 0 ? 0 : 3 - n % 3);
    for (std::size_t bad = 0; bad < body; ++bad) {
      std::string broken = text;
      broken[bad] = '.';
      EXPECT_EQ(decode_text(broken), "error: Invalid symbol 46, offset " + std::to_string(bad) + ".");
    }
  }
}

}  // namespace
}  // namespace om::base64

namespace om::base64 {
namespace {

// Texts of several MiB decode in slices on the worker pool: the bytes and the reported first bad
// byte must be those of a single pass, wherever the slice boundaries fall.
TEST(Base64, LargeTextsDecodeInSlicesLikeOnePass) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> data((std::size_t{3} << 20) + 2);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::string text = encode(data);
  std::vector<std::uint8_t> out(data.size() + 1, 0xAB);
  ASSERT_TRUE(decode_into(text, out.data()).ok());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_EQ(out.back(), 0xAB);  // nothing past the decoded size

  for (const std::size_t at : {std::size_t{5}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                               text.size() - 9}) {
    std::string bad = text;
    bad[at] = '*';
    bad[text.size() - 6] = '-';  // a later bad byte never wins over an earlier one
    auto r = decode_into(bad, out.data());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().offset, std::min(at, text.size() - 6)) << at;
    EXPECT_EQ(r.error().byte, at < text.size() - 6 ? '*' : '-');
  }
}

}  // namespace
}  // namespace om::base64
