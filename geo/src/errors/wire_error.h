#pragma once
// The packing and wire error shared by most subsystems: wire encodings, the index domain, blob
// decoding and the preconditions of the content hashes. The variant order is part of the type.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class WireErrorKind : std::uint8_t {
  InvalidBase64,
  PayloadLength,
  CoordinatesLength,
  GroupOffsets,
  IndicesLength,
  NotTileLocal,
  IndexBeyondI32,
  IndexOutOfRange,
  IndexBeyondU32,
  NotWireIndex,
  UnknownCategory,
  ValueCountMismatch,
  UnknownBinEncoding,
  DecodedTooLarge,
  InflateFailed,
  NotHashable,
  RectangleLength,
  Count,
};

class WireError {
 public:
  // `decoder_error` is the base64 decoder's own text ("Invalid padding", ...).
  static WireError invalid_base64(std::string decoder_error);
  static WireError payload_length(std::uint64_t length, std::uint64_t lane);
  static WireError coordinates_length(std::uint64_t count);
  static WireError group_offsets(std::uint64_t meshes, std::uint64_t coordinate_count);
  static WireError indices_length(std::uint64_t count);
  static WireError not_tile_local(double value);
  static WireError index_beyond_i32(std::uint32_t index);
  static WireError index_out_of_range(std::uint32_t index, std::uint64_t vertex_count);
  static WireError index_beyond_u32(std::uint64_t value);
  static WireError not_wire_index(std::string description);
  static WireError unknown_category(std::string label);
  static WireError value_count_mismatch(std::uint64_t decoded, std::uint64_t declared);
  static WireError unknown_bin_encoding(std::string tag);
  static WireError decoded_too_large(std::uint64_t size, std::uint64_t limit);
  static WireError inflate_failed(std::string reason);
  static WireError not_hashable(std::string reason);
  static WireError rectangle_length(std::uint64_t count);

  WireErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  WireError(WireErrorKind kind, std::uint64_t a = 0, std::uint64_t b = 0, double value = 0,
            std::string text = {})
      : kind_(kind), a_(a), b_(b), value_(value), text_(std::move(text)) {}

  WireErrorKind kind_;
  std::uint64_t a_;
  std::uint64_t b_;
  double value_;
  std::string text_;
};

// The text of a mesh-index refusal for the wire mesh reader: a NotWireIndex reads only
// kNonIntegerIndex; every other error reads its own text.
inline constexpr std::string_view kNonIntegerIndex = "non-integer index";
std::string wire_index_error_text(const WireError& error);

}  // namespace om
