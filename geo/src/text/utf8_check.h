#pragma once
// The first UTF-8 fault of a byte string, described the way the host's callers read it:
// "invalid utf-8 sequence of {n} bytes from index {i}" (n: the bytes of the bad sequence seen
// before it went wrong) or "incomplete utf-8 byte sequence from index {i}" (the text ends inside
// a sequence). i is the length of the valid prefix.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace om::text {

struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;  // 0: the input ends inside a sequence
  std::string description() const;
};

std::optional<Utf8Fault> first_utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace om::text
