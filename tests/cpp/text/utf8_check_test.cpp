/*
 * Checks that utf8_fault finds the first malformed UTF-8 sequence and that utf8_fault_text words
 * it with its length and start index.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/utf8_check.h"

namespace om::text {
namespace {

std::string fault_of(std::string_view bytes) {
  const auto f = utf8_fault(bytes);
  // Maps "no fault" to "ok", so each case compares a single string.
  return f ? utf8_fault_text(*f) : "ok";
}

// Expected texts worked out by hand from the byte patterns of RFC 3629.
TEST(Utf8Check, FaultPlacesAndLengths) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", "ok"},
      {"plain ascii, longer than eight bytes", "ok"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "ok"},
      {"abc\x80", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"x\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"12345678\xE2\x82", "incomplete utf-8 byte sequence from index 8"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  // A bad byte inside a sequence reports how many bytes preceded it, e.g. 2 bytes from index 1,
  // while a sequence cut off by the end of input is called incomplete.
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace om::text
