// The strict base64 decoder against a symbol-at-a-time reference: same verdict, same error (kind,
// byte, offset), same bytes; and every accepted text re-encodes to itself (the codec is strict,
// so text and bytes correspond one to one). Differential over the decoder's loops: every path
// the processor runs, and the text decoded in pieces, must agree with the reference too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base64/base64.h"

namespace {

using om::base64::DecodeError;
using om::base64::DecodeErrorKind;

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The rules written out one symbol at a time: bits accumulate, whole bytes come out.
std::string reference(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 4 != 0) return DecodeError{DecodeErrorKind::InvalidLength, 0, text.size()}.message();
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return DecodeError{DecodeErrorKind::InvalidPadding}.message();
  const std::size_t body = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = value_of(c);
    if (v < 0) return DecodeError{DecodeErrorKind::InvalidSymbol, c, i}.message();
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) {
    return DecodeError{DecodeErrorKind::InvalidLastSymbol, static_cast<std::uint8_t>(text[body - 1]), body - 1}
        .message();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> expected;
  const std::string expected_error = reference(text, expected);

  using om::base64::DecodePath;
  for (const DecodePath path :
       {DecodePath::Auto, DecodePath::Portable, DecodePath::Sse41, DecodePath::Avx2}) {
    if (!om::base64::decode_path_supported(path)) continue;
    std::string error;
    std::vector<std::uint8_t> got;
    auto n = om::base64::decoded_size(text);
    if (!n) {
      error = n.error().message();
    } else {
      got.resize(n.value());
      auto r = om::base64::decode_into(text, got.data(), path);
      if (!r) error = r.error().message();
    }
    if (error != expected_error) std::abort();
    if (error.empty()) {
      if (got != expected) std::abort();
      if (om::base64::encode(got) != text) std::abort();
    }
    if (!n) continue;
    // Pieces whose sizes come from the input's first byte, decoded in order.
    const std::size_t piece = 4 * (1 + (size > 0 ? data[0] % 16 : 0));
    std::vector<std::uint8_t> pieces(3 * (text.size() / 4));
    std::string piece_error;
    for (std::size_t begin = 0; begin < text.size(); begin += piece) {
      const std::size_t end = std::min(text.size(), begin + piece);
      auto r = om::base64::decode_piece(text, begin, end, pieces.data() + 3 * (begin / 4), path);
      if (!r) {
        piece_error = r.error().message();
        break;
      }
    }
    if (piece_error != expected_error) std::abort();
    if (piece_error.empty() && !std::equal(expected.begin(), expected.end(), pieces.begin())) {
      std::abort();
    }
  }
  // Encoding any bytes gives a text that decodes back to them.
  const std::string encoded = om::base64::encode({data, size});
  std::vector<std::uint8_t> back(size);
  if (!om::base64::decode_into(encoded, back.data()).ok()) std::abort();
  if (back != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
