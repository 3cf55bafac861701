#pragma once
// The text of a gbXML input, decided by its leading bytes alone (the encoding an XML declaration
// names plays no part): UTF-16 behind its byte-order mark is transcoded once into UTF-8, anything
// else must be UTF-8 (behind an optional EF BB BF) and is read in place.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace om::gbxml {

struct DecodedText {
  std::string owned;          // the transcoding of UTF-16 input
  std::string_view borrowed;  // UTF-8 input, in place
  bool transcoded = false;
  // Asked for after any move: a view into `owned` would not survive one.
  std::string_view text() const { return transcoded ? std::string_view(owned) : borrowed; }
};

// Nothing when the input is not UTF-8 or UTF-16 text (an invalid UTF-8 sequence, an unpaired
// surrogate). A final odd byte of UTF-16 is ignored.
std::optional<DecodedText> decode_gbxml_text(std::span<const std::uint8_t> input);

}  // namespace om::gbxml
