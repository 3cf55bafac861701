#pragma once
// The OMBF frame: a 32-byte header, 32-byte section records, the metadata JSON object, then the
// typed sections, each on an 8-byte boundary with zero padding. There is exactly one canonical
// layout, so equal content is equal bytes and a reader can refuse anything else before it looks
// at a section:
//
//   total = align8(32 + 32·n + m) + Σ align8(byte length of section i)
//
// All integers are little-endian. Views (`FrameSection`, `OmbfFrame`) borrow the caller's bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace om::binary_frame {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'O', 'M', 'B', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::size_t kRecordBytes = 32;

// A family code; the reader takes 1 to 7 (6 is reserved: read, never written, refused by the
// result decoders).
enum class FrameFamily : std::uint16_t {
  Geometry = 1,
  NumericGrid = 2,
  CategoricalGrid = 3,
  Surfaces = 4,
  Vector = 5,
  Reserved = 6,
  DaylightPoints = 7,
};
inline constexpr std::uint16_t kMaxFamily = 7;

// A section element type. The frame layer needs only the width; the family contracts fix the
// meaning (code 3 is a 4-byte element nothing writes or reads).
enum class SectionDtype : std::uint8_t {
  U8 = 1,
  U32 = 2,
  Opaque32 = 3,
  F32 = 4,
  F64 = 5,
  U64 = 6,
  I16 = 7,
  F16 = 8,
  U16 = 9,
};

// Width in bytes of a dtype code, or 0 for a code outside 1..=9.
constexpr std::uint64_t dtype_width(std::uint8_t code) {
  constexpr std::uint8_t kWidths[10] = {0, 1, 4, 4, 4, 8, 8, 2, 2, 2};
  return code < 10 ? kWidths[code] : 0;
}
constexpr std::uint64_t dtype_width(SectionDtype d) {
  return dtype_width(static_cast<std::uint8_t>(d));
}

// x rounded up to a multiple of 8; callers keep x at most 2^64 - 8.
constexpr std::uint64_t align8(std::uint64_t x) { return (x + 7) & ~std::uint64_t{7}; }

// The bounds a caller reads a frame under; there are no built-in defaults.
struct FrameLimits {
  std::uint64_t max_total_bytes;
  std::uint64_t max_elements_per_section;
  std::uint32_t max_metadata_bytes;
  std::uint32_t max_sections;
  std::uint16_t max_metadata_depth;
};

// One section: a view into a parsed frame, or a writer input borrowed from the caller. `bytes`
// holds exactly count × width(dtype) bytes.
struct FrameSection {
  std::uint16_t role;
  SectionDtype dtype;
  std::uint64_t count;
  std::span<const std::uint8_t> bytes;
};

// A frame that passed every check of `parse_frame`; it owns nothing.
struct OmbfFrame {
  std::span<const std::uint8_t> bytes;
  FrameFamily family;
  std::string_view metadata;
  std::uint32_t section_count;
};

}  // namespace om::binary_frame
