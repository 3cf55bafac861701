#pragma once
// Helpers the host uses while assembling request bodies.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/single_entry_zip.h"
#include "core/result.h"

namespace om::payload {

inline constexpr std::uint64_t kTerrainTriangleCap = 500000;

// {"triangles":N,"limit":500000,"over_cap":bool} where N sums length/3 per array, exactly
// (128-bit, never wrapping).
std::string terrain_triangle_cap_json(std::span<const std::uint64_t> index_lengths);

// The one-entry archive "payload.json", always deflated with the pinned encoder.
Result<ByteBuffer, archive::ZipError> zip_payload_json(
    std::span<const std::uint8_t> payload);

}  // namespace om::payload
