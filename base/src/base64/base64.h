#pragma once
// The strict standard base64 codec of the wire: alphabet A-Z a-z 0-9 + /, "=" padding, text
// length a multiple of 4, at most two "=" and only at the very end, no non-zero trailing bits in
// the final symbol. Every malformed text is refused with the exact position and byte at fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace om::base64 {

enum class DecodeErrorKind : std::uint8_t {
  InvalidSymbol,      // a byte outside the alphabet, or "=" before the final padding
  InvalidLength,      // a text length that is not a multiple of 4
  InvalidLastSymbol,  // a final symbol carrying non-zero trailing bits
  InvalidPadding,     // more than two "="
  Count,
};

struct DecodeError {
  DecodeErrorKind kind;
  std::uint8_t byte = 0;      // the offending byte (symbol kinds)
  std::uint64_t offset = 0;   // its 0-based position, or the text length (InvalidLength)

  std::string message() const;
};

// The number of "=" that end the text: 0, 1 or 2; a longer run is InvalidPadding.
Result<std::size_t, DecodeError> padding_count(std::string_view text);

// Checks the length and the padding run and gives the decoded byte count, without looking at any
// other character.
Result<std::size_t, DecodeError> decoded_size(std::string_view text);

// Decodes `text` into `out`, which must hold decoded_size(text) bytes. On failure the content of
// `out` is unspecified. Offsets in errors count from the start of `text`.
Status<DecodeError> decode_into(std::string_view text, std::uint8_t* out);

// The encoded length of n bytes (padded), and the encoding itself.
constexpr std::size_t encoded_length(std::size_t n) { return (n / 3 + (n % 3 != 0)) * 4; }
void encode_into(std::span<const std::uint8_t> data, char* out);
std::string encode(std::span<const std::uint8_t> data);

}  // namespace om::base64
