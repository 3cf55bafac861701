#pragma once
// The deterministic one-entry ZIP archive: local header, name, stored bytes, central directory
// record, name, end record; 98 + 2 x name length + stored length bytes. Every header field is
// fixed (no wall-clock time, date 1980-01-01), so the bytes depend on the arguments alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/result.h"

namespace om::archive {

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8 };

// The writer has no ZIP64 records: an entry whose sizes or offsets need more than 32 bits, or a
// name longer than 65535 bytes, is refused instead of written as a corrupt archive.
struct ZipError {
  std::string text;
  std::string message() const { return text; }
};

// The refusal for an entry of `data_size` uncompressed bytes, if it cannot be written at all;
// lets a caller refuse before compressing.
std::optional<ZipError> single_entry_zip_refusal(std::uint64_t data_size);

// `data` is the uncompressed entry (for the CRC-32 and the uncompressed size); `stored` is what
// the archive carries: `data` itself for Stored, its raw DEFLATE stream for Deflate.
Result<ByteBuffer, ZipError> write_single_entry_zip(std::string_view name,
                                                    std::span<const std::uint8_t> data,
                                                    ZipMethod method,
                                                    std::span<const std::uint8_t> stored);

// The same, with the CRC-32 of `data` already known (computed alongside its compression).
Result<ByteBuffer, ZipError> write_single_entry_zip(std::string_view name,
                                                    std::uint32_t data_crc,
                                                    std::uint64_t data_size, ZipMethod method,
                                                    std::span<const std::uint8_t> stored);

}  // namespace om::archive
