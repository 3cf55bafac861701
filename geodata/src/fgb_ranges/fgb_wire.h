#pragma once
// The FlatGeobuf tables as the reader sees them: the generated accessors, the magic, the header
// bounds and the verification of a size-prefixed table. Writers align a table from its size
// prefix, so a table is verified and read from an 8-aligned copy that starts at its prefix
// (read in place, a feature's doubles sit wherever the file put its prefix).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/fgb_schema_generated.h"

namespace om::fgb {

inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kLengthEnd = 12;  // magic and the u32 header length
inline constexpr std::uint64_t kMinHeaderLen = 8;
inline constexpr std::uint64_t kMaxHeaderLen = 10 * 1024 * 1024;
// The verifier's own bound (just under 2 GiB): a table this large is refused before verifying.
inline constexpr std::uint64_t kMaxTableSize = FLATBUFFERS_MAX_BUFFER_SIZE;

// "fgb", a major version below 4, "fgb", any patch byte.
bool magic_matches(std::span<const std::uint8_t> first8);

// Inline: the index walk and the coordinate writer read one value per call.
inline std::uint32_t read_u32_le(const std::uint8_t* p) {
  static_assert(std::endian::native == std::endian::little);
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t read_u64_le(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline double read_f64_le(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One 8-aligned buffer reused for every table of a call; grows, never shrinks.
class AlignedScratch {
 public:
  // `size` bytes of 8-aligned storage; earlier contents are not kept.
  std::uint8_t* prepare(std::size_t size);
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words_.data()); }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

// Copies the u32 length and the header table (file bytes 8 to 12 + length) into `scratch` and
// verifies it as a size-prefixed Header; the table lives in `scratch`.
Result<const wire::Header*, FgbDecodeError> verify_header(std::span<const std::uint8_t> from8,
                                                          AlignedScratch& scratch);
// Verifies the size-prefixed feature already in `scratch` (prefix included).
Result<const wire::Feature*, FgbDecodeError> verify_feature(const AlignedScratch& scratch);

}  // namespace om::fgb
