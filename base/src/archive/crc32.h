#pragma once
// CRC-32 of ZIP and GZIP (the reflected polynomial 0xEDB88320), continued from a previous value
// (0 to start). Long runs are folded with carry-less multiplication where the processor has it
// (checked once per process); the rest goes through zlib. Both paths give zlib's values.

#include <cstddef>
#include <cstdint>

namespace om {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// The portable path alone, for differential tests.
std::uint32_t crc32_update_portable(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
bool crc32_folding_available();

}  // namespace om
