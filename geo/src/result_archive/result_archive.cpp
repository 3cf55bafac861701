// ZIP and GZIP result archives. Every offset sum is taken in 64 bits and checked against the
// archive's length before a byte is read.

#include "result_archive/result_archive.h"

#include "archive/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace om {
namespace {

constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
// Fixed part of a local file header; the name and the extra field follow it.
constexpr std::size_t kLocalHeaderBytes = 30;
// EOCD record without its trailing comment.
constexpr std::size_t kEocdBytes = 22;
// Fixed part of a central directory header, which covers every field read at offsets 16 to 27.
constexpr std::size_t kCentralHeaderBytes = 46;
// A 10-byte header plus the 8-byte trailer.
constexpr std::size_t kGzipMinBytes = 18;
// CRC-32 followed by ISIZE, four bytes each.
constexpr std::size_t kGzipTrailerBytes = 8;
// A stored entry is copied and summed in slices that stay in cache between the two passes.
constexpr std::size_t kCopySliceBytes = 256 * 1024;

namespace zip_detail {
constexpr std::string_view kShort = "archive is shorter than one local file header";
constexpr std::string_view kNoEocd = "end-of-central-directory record not found";
constexpr std::string_view kCentralTruncated = "central directory file header is truncated";
constexpr std::string_view kCentralSignatureMissing = "central directory file header signature is missing";
constexpr std::string_view kDataPastEnd = "compressed data runs past the archive";
constexpr std::string_view kMethod = "unsupported compression method";
constexpr std::string_view kCorrupt = "DEFLATE stream is corrupt";
constexpr std::string_view kCrc = "CRC-32 does not match the entry's content";
}  // namespace zip_detail

namespace gzip_detail {
constexpr std::string_view kShort = "archive is shorter than a header and trailer";
constexpr std::string_view kFieldTruncated = "truncated null-terminated field";
constexpr std::string_view kFieldUnterminated = "unterminated null-terminated field";
constexpr std::string_view kHeaderTruncated = "truncated after the header";
constexpr std::string_view kCorrupt = "DEFLATE stream is corrupt";
constexpr std::string_view kCrc = "CRC-32 does not match the member's content";
}  // namespace gzip_detail

// Little-endian read; the caller must already have checked that two bytes exist at `at`.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The caller must already have checked that four bytes exist at `at`; memcpy avoids an unaligned
// load.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}


// Where the entry's bytes are and how to turn them into the content.
struct Entry {
  // False for a GZIP member, which selects the GZIP error texts and the trailer check.
  bool zip = true;
  // Method 0: the data is the content itself and is never inflated.
  bool stored = false;
  std::span<const std::uint8_t> data;
  // The announced uncompressed size: ZIP's size field or GZIP's ISIZE; used only as a sizing
  // guess.
  std::uint32_t hint = 0;
  std::uint32_t crc = 0;       // ZIP: from the header that gave the sizes
  std::size_t trailer_base = 0;  // GZIP: where the stream starts; its trailer follows its end
};

// Only the local header at offset 0 is read, so only the archive's first entry is ever returned.
Result<Entry, ResultArchiveError> locate_zip(std::span<const std::uint8_t> a) {
  using namespace zip_detail;
  if (a.size() < kLocalHeaderBytes) return fail(ResultArchiveError::zip(kShort));
  // Bit 3 of the general-purpose flags, whose low byte sits at offset 6.
  const bool descriptor = (a[6] & 0x08) != 0;
  const std::uint16_t method = u16_at(a, 8);
  // Held in 64 bits so the data offset sum below cannot overflow.
  const std::uint64_t name = u16_at(a, 26), extra = u16_at(a, 28);
  // CRC at 14, compressed size at 18, uncompressed size at 22 of the local header.
  std::uint32_t crc = u32_at(a, 14), compressed = u32_at(a, 18), size = u32_at(a, 22);
  if (descriptor) {
    // The sizes (and the CRC-32) of a streamed entry are in the central directory.
    const std::size_t lowest = a.size() > kEocdSearchBytes ? a.size() - kEocdSearchBytes : 0;
    bool found = false;
    std::size_t at = 0;
    if (a.size() >= kEocdBytes) {
      // Scans backwards; the first p is size - 22, the last start where a whole record fits.
      // Example: a 100-byte archive starts at 78.
      for (std::size_t p = a.size() - kEocdBytes + 1; p-- > lowest;) {
        if (u32_at(a, p) == kEocdSignature) {
          found = true;
          at = p;
          break;
        }
      }
    }
    if (!found) return fail(ResultArchiveError::zip(kNoEocd));
    // Offset of the central directory, at EOCD + 16; the record's first central header is the one
    // read.
    const std::uint64_t central = u32_at(a, at + 16);
    // Taken in 64 bits so a huge offset cannot wrap past the length check.
    if (central + kCentralHeaderBytes > a.size()) return fail(ResultArchiveError::zip(kCentralTruncated));
    const auto c = static_cast<std::size_t>(central);
    if (u32_at(a, c) != kCentralSignature) return fail(ResultArchiveError::zip(kCentralSignatureMissing));
    // Central header fields: CRC at 16, compressed size at 20, uncompressed size at 24.
    crc = u32_at(a, c + 16);
    compressed = u32_at(a, c + 20);
    size = u32_at(a, c + 24);
  }
  // Example: a 10-byte name and no extra field put the data at 40.
  const std::uint64_t data = kLocalHeaderBytes + name + extra;
  if (data + compressed > a.size()) return fail(ResultArchiveError::zip(kDataPastEnd));
  Entry e;
  e.data = a.subspan(static_cast<std::size_t>(data), compressed);
  e.hint = size;
  e.crc = crc;
  if (method == 0) {
    // A stored entry's size is its byte count, so the cap is checked here before any copy.
    if (compressed > RESULT_ARCHIVE_MAX_BYTES) return fail(ResultArchiveError::too_large());
    e.stored = true;
    return e;
  }
  // Only stored (0) and DEFLATE (8) are accepted.
  if (method != 8) return fail(ResultArchiveError::zip(kMethod));
  return e;
}

Result<Entry, ResultArchiveError> locate_gzip(std::span<const std::uint8_t> a) {
  using namespace gzip_detail;
  // Also guarantees that the reads at offset 10 and the ISIZE read are in bounds.
  if (a.size() < kGzipMinBytes) return fail(ResultArchiveError::gzip(kShort));
  const std::uint8_t flags = a[3];
  std::uint64_t p = 10;
  // FEXTRA: a two-byte length at offset 10, then that many bytes.
  if (flags & 0x04) p = 12 + std::uint64_t{u16_at(a, 10)};
  // FNAME, then FCOMMENT, each zero-terminated, in that order.
  for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
    if (!(flags & field)) continue;
    // p equal to the size is allowed here: memchr then scans zero bytes and returns null, giving
    // the unterminated error.
    if (p > a.size()) return fail(ResultArchiveError::gzip(kFieldTruncated));
    const auto* start = a.data() + p;
    const void* zero = std::memchr(start, 0, a.size() - static_cast<std::size_t>(p));
    if (zero == nullptr) return fail(ResultArchiveError::gzip(kFieldUnterminated));
    p += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - start) + 1;
  }
  // FHCRC: two header CRC bytes, skipped without being checked.
  if (flags & 0x02) p += 2;
  if (p > a.size() || a.size() - p < kGzipTrailerBytes) return fail(ResultArchiveError::gzip(kHeaderTruncated));
  Entry e;
  e.zip = false;
  e.trailer_base = static_cast<std::size_t>(p);
  // The data runs up to the trailer at the archive's end; the stream itself may end sooner, and
  // `consumed` later tells where.
  e.data = a.subspan(e.trailer_base, a.size() - kGzipTrailerBytes - e.trailer_base);
  // ISIZE, the last four bytes, serves as the hint.
  e.hint = u32_at(a, a.size() - 4);
  return e;
}

Result<Entry, ResultArchiveError> locate(std::span<const std::uint8_t> archive) {
  if (archive.size() < 2) return fail(ResultArchiveError::not_an_archive());
  // 0x1F 0x8B starts a GZIP member and "PK" starts a ZIP; a 0x1F with any other second byte is
  // refused.
  if (archive[0] == 0x1F) {
    if (archive[1] == 0x8B) return locate_gzip(archive);
    return fail(ResultArchiveError::not_an_archive());
  }
  if (archive[0] == 'P' && archive[1] == 'K') return locate_zip(archive);
  return fail(ResultArchiveError::not_an_archive());
}

Result<ArchiveContent, ResultArchiveError> read_stored(const Entry& e, OutputTarget target, StoredEntry mode,
                                                      ByteClaim* claim) {
  ArchiveContent out;
  out.size = e.data.size();
  // Borrow returns a view into the archive itself, so the archive must outlive the content; only
  // the CRC is checked.
  if (mode == StoredEntry::Borrow) {
    if (crc32_update(0, e.data.data(), e.data.size()) != e.crc) {
      return fail(ResultArchiveError::zip(zip_detail::kCrc));
    }
    out.borrowed = true;
    out.view = e.data.data();
    return out;
  }
  std::uint8_t* dst;
  // The target is used only when its size equals the entry's exactly; otherwise an owned buffer is
  // claimed and reserved.
  if (target.data != nullptr && target.size == e.data.size()) {
    dst = target.data;
    out.in_target = true;
    out.view = target.data;
  } else {
    if (claim) claim->claim(e.data.size());
    if (!out.bytes.try_reserve(e.data.size())) throw std::bad_alloc();
    dst = out.bytes.data();
  }
  std::uint32_t sum = 0;
  // Each slice is copied and then summed from the source while it is still in cache.
  for (std::size_t at = 0; at < e.data.size(); at += kCopySliceBytes) {
    const std::size_t n = std::min(kCopySliceBytes, e.data.size() - at);
    std::memcpy(dst + at, e.data.data() + at, n);
    sum = crc32_update(sum, e.data.data() + at, n);
  }
  // On a mismatch the target, when used, has already been written.
  if (sum != e.crc) return fail(ResultArchiveError::zip(zip_detail::kCrc));
  if (!out.in_target) out.bytes.set_size(out.size);
  return out;
}

// What a DEFLATE entry announces it inflates to, within what its input can give and the cap.
std::size_t announced_inflated_size(const Entry& e) {
  // DEFLATE expands at most 1032 to 1 (a 258-byte match per 2 bits): a larger hint is a lie.
  const std::uint64_t n = e.data.size();
  // Example: 100 input bytes can give at most 1032 * 100 + 65536 = 168736 bytes.
  const std::uint64_t possible = 1032 * n + 65536;
  // Never below inflate_first_size's first buffer. Example: hint 0 and 100 input bytes give
  // min(66336, 200, cap) = 200.
  const std::uint64_t announced = std::max<std::uint64_t>(e.hint, inflate_first_size(e.data.size(), e.hint));
  return static_cast<std::size_t>(std::min({announced, possible, RESULT_ARCHIVE_MAX_BYTES}));
}

}  // namespace

// 0 for anything locate refuses, including a stored entry over the cap.
std::size_t result_archive_announced_size(std::span<const std::uint8_t> archive) {
  auto e = locate(archive);
  if (!e) return 0;
  if (e.value().stored) return e.value().data.size();
  return announced_inflated_size(e.value());
}

Result<ArchiveContent, ResultArchiveError> inflate_result_archive(std::span<const std::uint8_t> archive,
                                                                  OutputTarget target, StoredEntry stored,
                                                                  ByteClaim* claim) {
  auto located = locate(archive);
  if (!located) return fail(std::move(located).error());
  const Entry& e = located.value();
  // A stored entry skips inflation; read_stored makes its own claim only for an owned copy.
  if (e.stored) return read_stored(e, target, stored, claim);
  // Without a target, the announced size is claimed up front, before inflate_bounded claims its
  // own buffers.
  if (claim && target.data == nullptr) claim->claim(announced_inflated_size(e));
  auto inflated = inflate_bounded(e.data, e.hint, target, claim);
  if (!inflated) {
    if (inflated.error() == InflateFailure::TooLarge) return fail(ResultArchiveError::too_large());
    return fail(e.zip ? ResultArchiveError::zip(zip_detail::kCorrupt)
                      : ResultArchiveError::gzip(gzip_detail::kCorrupt));
  }
  Inflated& got = inflated.value();
  // ZIP compares against the CRC from whichever header supplied the sizes.
  if (e.zip) {
    if (got.crc32 != e.crc) return fail(ResultArchiveError::zip(zip_detail::kCrc));
  } else if (u32_at(archive, e.trailer_base + got.consumed) != got.crc32) {
    // The member's own trailer follows its stream; the stream ends at least 8 bytes before the
    // archive does, so the trailer is always there to read.
    return fail(ResultArchiveError::gzip(gzip_detail::kCrc));
  }
  // The view is set only for content left in the target; inflated content is never borrowed.
  return ArchiveContent{std::move(got.bytes), got.in_target, got.size, got.in_target ? target.data : nullptr, false};
}

}  // namespace om
