/*
 * Chooses between transcoding UTF-16 and borrowing UTF-8 from the leading bytes, and returns the
 * text with ownership recorded in DecodedText.
 */
#include "analytical/gbxml/text_decode.h"

#include "text/utf8.h"
#include "text/utf8_valid.h"

namespace om::gbxml {
namespace {

// Example of a surrogate pair: units D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::optional<std::string> transcode_utf16(std::span<const std::uint8_t> units, bool big_endian) {
  const std::size_t count = units.size() / 2;  // an odd last byte is dropped
  auto unit = [&](std::size_t i) -> char32_t {
    const std::uint8_t a = units[2 * i], b = units[2 * i + 1];
    return big_endian ? char32_t(a) << 8 | b : char32_t(b) << 8 | a;
  };
  std::string out;
  out.reserve(count + count / 2);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate as the last unit has no partner, so the input fails.
      if (i + 1 == count) return std::nullopt;
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::optional<DecodedText> decode_gbxml_text(std::span<const std::uint8_t> input) {
  const std::size_t n = input.size();
  // The byte-order mark decides the byte order and is not copied to the output.
  if (n >= 2 && ((input[0] == 0xFE && input[1] == 0xFF) || (input[0] == 0xFF && input[1] == 0xFE))) {
    auto utf8 = transcode_utf16(input.subspan(2), input[0] == 0xFE);
    if (!utf8) return std::nullopt;
    return DecodedText{std::move(*utf8), {}, true};
  }
  std::span<const std::uint8_t> body = input;
  // The UTF-8 byte-order mark is skipped, so the borrowed view starts after it.
  if (n >= 3 && input[0] == 0xEF && input[1] == 0xBB && input[2] == 0xBF) body = input.subspan(3);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (!text::utf8_valid(text)) return std::nullopt;
  return DecodedText{{}, text, false};
}

}  // namespace om::gbxml
