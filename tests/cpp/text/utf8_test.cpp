#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace om::text {
namespace {

Utf8Sequence decode(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return decode_utf8(p, p + s.size());
}

// Every scalar value reads back from its encoding, whole and with the input cut short.
TEST(Utf8, EveryScalarReadsBack) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, cp);
    const Utf8Sequence seq = decode(s + "x");
    ASSERT_EQ(seq.length, s.size()) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(seq.code_point, cp);
    if (s.size() > 1) {
      const Utf8Sequence cut = decode(s.substr(0, s.size() - 1));
      ASSERT_EQ(cut.length, 0);
      ASSERT_EQ(cut.fault, 0);
    }
  }
}

// A sequence reads only when it is the encoding of what it reads as: no overlong form, no
// surrogate and nothing past U+10FFFF, over every lead and second byte and the bytes around
// the continuation range after them.
TEST(Utf8, OnlyTheShortestEncodingOfAScalarReads) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0x80; a <= 0xFF; ++a) {
    for (int b = 0; b <= 0xFF; ++b) {
      for (const unsigned char c : edges) {
        for (const unsigned char d : edges) {
          const std::string s{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                              static_cast<char>(d)};
          const Utf8Sequence seq = decode(s);
          if (seq.length == 0) {
            ASSERT_GE(seq.fault, 1) << a << " " << b << " " << int{c} << " " << int{d};
            ASSERT_LE(seq.fault, 3);
            continue;
          }
          std::string again;
          append_utf8(again, seq.code_point);
          ASSERT_EQ(again, s.substr(0, seq.length)) << a << " " << b << " " << int{c};
          ASSERT_FALSE(seq.code_point >= 0xD800 && seq.code_point <= 0xDFFF);
          ASSERT_LE(seq.code_point, char32_t{0x10FFFF});
        }
      }
    }
  }
}

}  // namespace
}  // namespace om::text
