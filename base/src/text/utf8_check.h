#pragma once
// Where bytes stop being UTF-8, for refusals that name the place: the index of the sequence that
// fails and how many bytes of it were read before it failed (0 when the input ends inside it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace om::text {

struct Utf8Fault {
  std::size_t index;  // first byte of the failing sequence
  std::size_t length; // bytes of it that could start a valid sequence; 0: cut short by the end
};

// None for well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_fault_text(const Utf8Fault& fault);

}  // namespace om::text
