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

// The loop that decodes the body of a valid text. Auto takes the widest the processor runs
// (AVX2, else SSE4.1, else Portable); the word-at-a-time Portable loop is the reference the
// vector loops are compared with. Every path gives the same bytes and the same errors: a vector
// loop stops at the first block holding a byte outside the alphabet and the exact scalar code
// finds and reports it.
enum class DecodePath : std::uint8_t { Auto, Portable, Sse41, Avx2 };
// Whether the processor runs `path` (Auto and Portable always).
bool decode_path_supported(DecodePath path);
// The path Auto stands for on this processor.
DecodePath widest_decode_path();

// Decodes `text` into `out`, which must hold decoded_size(text) bytes. On failure the content of
// `out` is unspecified. Offsets in errors count from the start of `text`. A path the processor
// lacks is taken as Auto.
Status<DecodeError> decode_into(std::string_view text, std::uint8_t* out,
                                DecodePath path = DecodePath::Auto);

// One piece of a text that decoded_size accepted, for a consumer that takes the bytes as they
// come (a hash) instead of the whole buffer: the quads text[begin, end), both
// multiples of 4, decoded into `out`, which receives 3 bytes per quad, less the padding when
// `end` is the text's end. Runs on the calling thread. Pieces decoded in order give exactly the
// bytes of decode_into, and the first piece that fails gives exactly its error.
Status<DecodeError> decode_piece(std::string_view text, std::size_t begin, std::size_t end,
                                 std::uint8_t* out, DecodePath path = DecodePath::Auto);

// The encoded length of n bytes (padded), and the encoding itself.
constexpr std::size_t encoded_length(std::size_t n) { return (n / 3 + (n % 3 != 0)) * 4; }
void encode_into(std::span<const std::uint8_t> data, char* out);
std::string encode(std::span<const std::uint8_t> data);

}  // namespace om::base64
