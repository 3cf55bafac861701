#pragma once
// The one DEFLATE encoder every archive of the module uses. Archive digests hash its bytes, so it
// is pinned: zlib, raw stream (no header or trailer), level 1 (greedy, fastest), 32 KiB window,
// memory level 8, default strategy. Equal input always gives equal output.

#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_buffer.h"

namespace om::archive {

ByteBuffer deflate_raw_level1(std::span<const std::uint8_t> data);

// CRC-32 as ZIP and GZIP use it (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF).
std::uint32_t crc32(std::span<const std::uint8_t> data);

}  // namespace om::archive
