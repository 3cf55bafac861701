/*
 * Packs mesh coordinates and triangle indices into 4-byte lanes in host byte order, either as byte
 * vectors or as base64 text, and unpacks them again. Packing checks all input first (a coordinate
 * count divisible by 3 with every value tile-local, every index below kPortableIndexBound) and
 * only then writes lanes. Text is encoded in 768-lane blocks through one stack buffer into a
 * string sized once. Unpacking decodes the blob and requires a whole number of lanes. A separate
 * helper recentres coordinates about their centroid as float offsets.
 */
#include "wire/mesh_blobs.h"

#include <algorithm>
#include <cstring>

#include "base64/base64.h"

namespace om::wire {
namespace {

template <class T>
Result<LaneBuffer<T>, WireError> as_lanes(RawBuffer bytes) {
  // For example, 10 bytes as floats are refused, because 10 is not a multiple of 4.
  if (bytes.size() % sizeof(T) != 0) return fail(WireError::payload_length(bytes.size(), sizeof(T)));
  return LaneBuffer<T>(std::move(bytes));
}

// Lanes are encoded in blocks whose byte count is a multiple of 3, so the blocks' texts join
// into the text of the whole buffer.
constexpr std::size_t kEncodeBlockLanes = 768;
// 768 lanes are 3072 = 3 * 1024 bytes, so each full block encodes to 4096 characters with no
// padding, and only the last block can pad.
static_assert(kEncodeBlockLanes * 4 % 3 == 0);

template <class T, class Write>
std::string encode_lanes(std::span<const T> values, Write&& write) {
  // Sized once for the whole buffer; because only the last block is partial, the block lengths add
  // up to exactly this.
  std::string text(base64::encoded_length(4 * values.size()), '\0');
  std::uint8_t block[4 * kEncodeBlockLanes];
  char* out = text.data();
  for (std::size_t start = 0; start < values.size(); start += kEncodeBlockLanes) {
    const auto lanes = values.subspan(start, std::min(kEncodeBlockLanes, values.size() - start));
    write(lanes, block);
    base64::encode_into({block, 4 * lanes.size()}, out);
    out += base64::encoded_length(4 * lanes.size());
  }
  return text;
}

Status<WireError> check_coordinates(std::span<const double> values) {
  // The length is checked before any value, so a bad count is reported even when values are also
  // bad.
  if (values.size() % 3 != 0) return fail(WireError::coordinates_length(values.size()));
  for (const double v : values) {
    if (!tile_local(v)) return fail(WireError::not_tile_local(v));
  }
  return Ok{};
}

Status<WireError> check_indices(std::span<const std::uint32_t> values) {
  for (const std::uint32_t i : values) {
    if (i >= kPortableIndexBound) return fail(WireError::index_beyond_i32(i));
  }
  return Ok{};
}

}  // namespace

void write_f32_lanes(std::span<const double> values, std::uint8_t* out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Narrowing to float can round the value.
    const float f = static_cast<float>(values[i]);
    std::memcpy(out + 4 * i, &f, 4);
  }
}

void write_u32_lanes(std::span<const std::uint32_t> values, std::uint8_t* out) {
  // Skipped for empty input because memcpy needs a valid pointer even for 0 bytes, and data() of
  // an empty span may be null.
  if (!values.empty()) std::memcpy(out, values.data(), 4 * values.size());
}

Result<std::vector<std::uint8_t>, WireError> pack_coordinates_f32(std::span<const double> values) {
  if (auto ok = check_coordinates(values); !ok) return fail(std::move(ok).error());
  std::vector<std::uint8_t> out(4 * values.size());
  write_f32_lanes(values, out.data());
  return out;
}

Result<std::vector<std::uint8_t>, WireError> pack_indices_i32(std::span<const std::uint32_t> values) {
  if (auto ok = check_indices(values); !ok) return fail(std::move(ok).error());
  std::vector<std::uint8_t> out(4 * values.size());
  write_u32_lanes(values, out.data());
  return out;
}

Result<std::string, WireError> pack_coordinates_text(std::span<const double> values) {
  if (auto ok = check_coordinates(values); !ok) return fail(std::move(ok).error());
  return encode_lanes(values, write_f32_lanes);
}

Result<std::string, WireError> pack_indices_text(std::span<const std::uint32_t> values) {
  if (auto ok = check_indices(values); !ok) return fail(std::move(ok).error());
  return encode_lanes(values, write_u32_lanes);
}

Result<LaneBuffer<float>, WireError> unpack_coordinates_f32(std::string_view text,
                                                            BinEncoding encoding) {
  auto bytes = decode_bin_blob(text, encoding);
  if (!bytes) return fail(std::move(bytes).error());
  return as_lanes<float>(std::move(bytes).value());
}

Result<LaneBuffer<std::uint32_t>, WireError> unpack_indices_i32(std::string_view text) {
  // Indices are always decoded as Raw, whereas coordinates take the caller's encoding.
  auto bytes = decode_bin_blob(text, BinEncoding::Raw);
  if (!bytes) return fail(std::move(bytes).error());
  return as_lanes<std::uint32_t>(std::move(bytes).value());
}

Result<std::uint64_t, WireError> packed_index_count(std::string_view text) {
  // Counts indices from the decoded size without decoding; for example, 16 base64 characters
  // without padding are 12 bytes, which is 3 indices.
  auto size = base64::decoded_size(text);
  if (!size) return fail(WireError::invalid_base64(size.error().message()));
  if (size.value() % 4 != 0) return fail(WireError::payload_length(size.value(), 4));
  return std::uint64_t{size.value() / 4};
}

Recentred recenter_about_centroid(std::span<const double> values) {
  // Values past the last full triple are ignored.
  const std::size_t k = values.size() / 3;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (std::size_t v = 0; v < k; ++v) {
    sx += values[3 * v];
    sy += values[3 * v + 1];
    sz += values[3 * v + 2];
  }
  // A divisor of 1 for no vertices avoids 0/0 and gives the centroid (0,0,0).
  const double divisor = k == 0 ? 1.0 : static_cast<double>(k);
  Recentred r{{sx / divisor, sy / divisor, sz / divisor}, std::vector<float>(3 * k)};
  for (std::size_t i = 0; i < 3 * k; ++i) {
    // The subtraction is done in double before narrowing, so each offset is rounded only once.
    r.local[i] = static_cast<float>(values[i] - r.centroid[i % 3]);
  }
  return r;
}

}  // namespace om::wire
