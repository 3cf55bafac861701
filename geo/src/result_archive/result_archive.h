#pragma once
// A downloaded result archive opened in memory: the first entry of a ZIP file (stored or
// DEFLATE) or one GZIP member, inflated under a fixed cap. Only the fields that locate and size
// the entry are read; versions, flags, times and counts are ignored on purpose. The content is
// checked against the CRC-32 stored beside it, so damaged or encrypted bytes are never returned.

#include <cstdint>
#include <span>

#include "core/byte_budget.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "result_archive/result_archive_error.h"

namespace om {

// The most bytes an archive may yield, stored or inflated.
inline constexpr std::uint64_t RESULT_ARCHIVE_MAX_BYTES = 536870912;  // 512 MiB

// The end-of-central-directory record is searched this far back from the end: the 22-byte
// record and a comment of up to 65535 bytes.
inline constexpr std::size_t kEocdSearchBytes = 65557;

// A block the caller owns that the output is written into while it fits (the host allocates its
// result object at the announced size, so the content of an honest archive is never copied).
// The growth rule is unchanged: the target only stands in for the buffer's first sizes.
struct OutputTarget {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The content: in the caller's target when it fits there, borrowed from the archive when asked
// for (a stored entry, checked but not copied), else in `bytes`.
struct ArchiveContent {
  RawBuffer bytes;
  bool in_target = false;
  std::size_t size = 0;
  const std::uint8_t* view = nullptr;  // the content when it is not in `bytes`
  bool borrowed = false;

  std::span<const std::uint8_t> span() const {
    return view != nullptr ? std::span<const std::uint8_t>(view, size) : bytes.span();
  }
};

enum class StoredEntry : std::uint8_t { Copy, Borrow };

// Where the output's room is claimed (`ByteClaim`, optional): a DEFLATE entry first claims what
// its archive announces (at most what the input can inflate to, and the cap), then the output's
// whole size each time it grows past that; a copied stored entry claims its size; a borrowed one
// claims nothing, nor does output that fits in the caller's target. No output buffer is
// allocated before its claim returns, so an announcement that lies costs budget, never memory.

// The content size an archive announces (its stored size, or the inflated size hint), at most
// the cap; 0 when it announces none or is refused before any output.
std::size_t result_archive_announced_size(std::span<const std::uint8_t> archive);

Result<ArchiveContent, ResultArchiveError> inflate_result_archive(
    std::span<const std::uint8_t> archive, OutputTarget target = {},
    StoredEntry stored = StoredEntry::Copy, ByteClaim* claim = nullptr);

enum class InflateFailure : std::uint8_t { Corrupt, TooLarge };

struct Inflated {
  RawBuffer bytes;             // empty when the output went to the target
  bool in_target = false;
  std::size_t size = 0;
  std::uint32_t crc32 = 0;     // of the output
  std::size_t consumed = 0;    // input bytes up to the end of the stream
};

// The first output size of a stream of n bytes: min(8n + 64 KiB, hint or 2n, cap).
std::size_t inflate_first_size(std::size_t n, std::uint32_t hint);

// One raw DEFLATE stream (no wrapper). `hint` sizes the first allocation only; the output then
// doubles (at least 64 KiB) up to the cap. A target at least the first size is written first.
// Each buffer of its own is claimed at its whole size before it is allocated.
Result<Inflated, InflateFailure> inflate_bounded(std::span<const std::uint8_t> stream,
                                                 std::uint32_t hint, OutputTarget target = {},
                                                 ByteClaim* claim = nullptr);

}  // namespace om
