#pragma once
// A downloaded result archive opened in memory: the first entry of a ZIP file (stored or
// DEFLATE) or one GZIP member, inflated under a fixed cap. Only the fields that locate and size
// the entry are read; versions, flags, times and counts are ignored on purpose. The content is
// checked against the CRC-32 stored beside it, so damaged or encrypted bytes are never returned.

#include <cstdint>
#include <span>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "result_archive/result_archive_error.h"

namespace om {

// The most bytes an archive may yield, stored or inflated.
inline constexpr std::uint64_t kResultArchiveMaxBytes = 536870912;  // 512 MiB

// The end-of-central-directory record is searched this far back from the end: the 22-byte
// record and a comment of up to 65535 bytes.
inline constexpr std::size_t kEocdSearchBytes = 65557;

Result<RawBuffer, ResultArchiveError> inflate_result_archive(std::span<const std::uint8_t> archive);

enum class InflateFailure : std::uint8_t { Corrupt, TooLarge };

struct Inflated {
  RawBuffer bytes;
  std::uint32_t crc32 = 0;         // of `bytes`
  std::size_t consumed = 0;        // input bytes up to the end of the stream
};

// One raw DEFLATE stream (no wrapper). `hint` sizes the first allocation only: the output starts
// at min(8n + 64 KiB, hint or 2n, cap) and doubles (at least 64 KiB) up to the cap.
Result<Inflated, InflateFailure> inflate_bounded(std::span<const std::uint8_t> stream,
                                                 std::uint32_t hint);

}  // namespace om
