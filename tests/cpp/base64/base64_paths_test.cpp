// The decoder's loops against each other and against a symbol-at-a-time reference: every
// path the processor runs (vector loops, the portable word-at-a-time loop) must give the same
// bytes, and on a bad text the same error (kind, byte, offset), whatever the length, padding or
// position of the fault; a text decoded piece by piece must match the whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base64/base64.h"

namespace om::base64 {
namespace {

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The rules one symbol at a time: the decoded bytes, or "error: " and the message.
std::string reference(std::string_view text) {
  const auto error = [](DecodeError e) { return "error: " + e.message(); };
  if (text.size() % 4 != 0) return error({DecodeErrorKind::InvalidLength, 0, text.size()});
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return error({DecodeErrorKind::InvalidPadding});
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = value_of(c);
    if (v < 0) return error({DecodeErrorKind::InvalidSymbol, c, i});
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) {
    const std::size_t last = text.size() - pad - 1;
    return error({DecodeErrorKind::InvalidLastSymbol, static_cast<std::uint8_t>(text[last]), last});
  }
  return out;
}

std::string decode_with(std::string_view text, DecodePath path) {
  auto size = decoded_size(text);
  if (!size) return "error: " + size.error().message();
  // One guard byte past the end: no path may write beyond the decoded size.
  std::string out(size.value() + 1, '\x5A');
  auto r = decode_into(text, reinterpret_cast<std::uint8_t*>(out.data()), path);
  if (!r) return "error: " + r.error().message();
  EXPECT_EQ(out.back(), '\x5A') << "wrote past the end, length " << text.size();
  out.pop_back();
  return out;
}

std::vector<DecodePath> paths_run_here() {
  std::vector<DecodePath> paths;
  for (DecodePath p : {DecodePath::Portable, DecodePath::Sse41, DecodePath::Avx2}) {
    if (decode_path_supported(p)) paths.push_back(p);
  }
  return paths;
}

std::string random_text(std::size_t bytes, std::mt19937& rng) {
  std::vector<std::uint8_t> data(bytes);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return encode(data);
}

TEST(Base64Paths, TheProcessorsWidestPathIsAuto) {
  const DecodePath widest = widest_decode_path();
  EXPECT_NE(widest, DecodePath::Auto);
  EXPECT_TRUE(decode_path_supported(widest));
  RecordProperty("widest_path", static_cast<int>(widest));
}

// Every text length 0..4096: unpadded, one "=" and two "=" where the length allows, and texts
// whose length is not a multiple of 4.
TEST(Base64Paths, EveryLengthAndPaddingDecodesAlikeOnEveryPath) {
  std::mt19937 rng(11);
  const auto paths = paths_run_here();
  for (std::size_t length = 0; length <= 4096; ++length) {
    std::vector<std::string> texts;
    if (length % 4 != 0) {
      texts.push_back(random_text(length / 4 * 3, rng) + std::string(length % 4, 'Q'));
    } else {
      for (std::size_t padding = 0; padding <= 2 && padding * 2 <= length / 4 * 3; ++padding) {
        const std::size_t bytes = length / 4 * 3 - padding;
        if (length > 0 && bytes == 0) continue;
        texts.push_back(random_text(bytes, rng));
        ASSERT_EQ(texts.back().size(), length);
      }
    }
    for (const std::string& text : texts) {
      const std::string expected = reference(text);
      for (DecodePath p : paths) {
        ASSERT_EQ(decode_with(text, p), expected) << "length " << length << " path " << int(p);
      }
    }
  }
}

// A byte outside the alphabet at every offset: the same error on every path, wherever the
// byte falls in a vector block, in the word-at-a-time tail or in the last quad.
TEST(Base64Paths, OneBadByteAtEveryOffsetIsReportedAlike) {
  std::mt19937 rng(12);
  const auto paths = paths_run_here();
  std::vector<std::size_t> lengths;
  for (std::size_t n = 4; n <= 160; n += 4) lengths.push_back(n);
  for (std::size_t n : {252, 256, 260, 1020, 1024, 4092, 4096}) lengths.push_back(n);
  const char bad_bytes[] = {'.', '=', '\x80', '\0', '-', '_', '\xff', ':', '@', '[', '`', '{', '\x7f'};
  for (const std::size_t length : lengths) {
    for (std::size_t padding = 0; padding <= 2; ++padding) {
      const std::string text = random_text(length / 4 * 3 - padding, rng);
      for (std::size_t at = 0; at < text.size(); ++at) {
        std::string broken = text;
        broken[at] = bad_bytes[(at + padding) % sizeof bad_bytes];
        if (broken == text) continue;  // "=" over a padding "="
        const std::string expected = reference(broken);
        ASSERT_EQ(expected.rfind("error: ", 0), 0u) << broken;
        for (DecodePath p : paths) {
          ASSERT_EQ(decode_with(broken, p), expected)
              << "length " << length << " at " << at << " path " << int(p);
        }
      }
    }
  }
}

// Pieces of random sizes decoded in order give the bytes of the whole text, and the first
// failing piece gives the whole text's error.
TEST(Base64Paths, PiecesInOrderMatchTheWholeText) {
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    std::string text = random_text(rng() % 3000, rng);
    if (round % 3 == 1 && !text.empty()) text[rng() % text.size()] = '*';
    if (round % 3 == 2 && text.size() >= 4) text[text.size() - 3] = text[text.size() - 1] == '=' ? 'B' : 'x';
    const std::string expected = reference(text);
    if (!decoded_size(text)) continue;
    for (DecodePath p : paths_run_here()) {
      std::string got;
      std::string error;
      for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.size(), begin + 4 * (rng() % 40));
        const std::size_t bytes = 3 * (end - begin) / 4;
        std::string piece(bytes, '\0');
        auto r = decode_piece(text, begin, end, reinterpret_cast<std::uint8_t*>(piece.data()), p);
        if (!r) {
          error = "error: " + r.error().message();
          break;
        }
        if (end == text.size()) piece.resize(decoded_size(text).value() - got.size());
        got += piece;
        begin = end;
      }
      EXPECT_EQ(error.empty() ? got : error, expected) << "round " << round << " path " << int(p);
    }
  }
}

// Texts long enough to be decoded in slices on the worker pool, on every path.
TEST(Base64Paths, SlicedTextsDecodeAlikeOnEveryPath) {
  std::mt19937 rng(14);
  std::string text = random_text((std::size_t{3} << 20) + 1, rng);
  const std::string expected = reference(text);
  for (DecodePath p : paths_run_here()) EXPECT_EQ(decode_with(text, p), expected) << int(p);
  text[(std::size_t{2} << 20) + 17] = '\n';
  text[(std::size_t{3} << 20) + 5] = '!';
  for (DecodePath p : paths_run_here()) {
    EXPECT_EQ(decode_with(text, p), "error: Invalid symbol 10, offset 2097169.") << int(p);
  }
}

}  // namespace
}  // namespace om::base64
