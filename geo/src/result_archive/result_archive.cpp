// ZIP and GZIP result archives. Every offset sum is taken in 64 bits and checked against the
// archive's length before a byte is read.

#include "result_archive/result_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace om {
namespace {

constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kEocdBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kGzipMinBytes = 18;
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

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}


Result<RawBuffer, ResultArchiveError> read_zip(std::span<const std::uint8_t> a) {
  using namespace zip_detail;
  if (a.size() < kLocalHeaderBytes) return fail(ResultArchiveError::zip(kShort));
  const bool descriptor = (a[6] & 0x08) != 0;
  const std::uint16_t method = u16_at(a, 8);
  const std::uint64_t name = u16_at(a, 26), extra = u16_at(a, 28);
  std::uint32_t crc = u32_at(a, 14), compressed = u32_at(a, 18), size = u32_at(a, 22);
  if (descriptor) {
    // The sizes (and the CRC-32) of a streamed entry are in the central directory.
    const std::size_t lowest = a.size() > kEocdSearchBytes ? a.size() - kEocdSearchBytes : 0;
    bool found = false;
    std::size_t at = 0;
    if (a.size() >= kEocdBytes) {
      for (std::size_t p = a.size() - kEocdBytes + 1; p-- > lowest;) {
        if (u32_at(a, p) == kEocdSignature) {
          found = true;
          at = p;
          break;
        }
      }
    }
    if (!found) return fail(ResultArchiveError::zip(kNoEocd));
    const std::uint64_t central = u32_at(a, at + 16);
    if (central + kCentralHeaderBytes > a.size()) return fail(ResultArchiveError::zip(kCentralTruncated));
    const auto c = static_cast<std::size_t>(central);
    if (u32_at(a, c) != kCentralSignature) return fail(ResultArchiveError::zip(kCentralSignatureMissing));
    crc = u32_at(a, c + 16);
    compressed = u32_at(a, c + 20);
    size = u32_at(a, c + 24);
  }
  const std::uint64_t data = kLocalHeaderBytes + name + extra;
  if (data + compressed > a.size()) return fail(ResultArchiveError::zip(kDataPastEnd));
  const auto entry = a.subspan(static_cast<std::size_t>(data), compressed);
  if (method == 0) {
    if (compressed > kResultArchiveMaxBytes) return fail(ResultArchiveError::too_large());
    RawBuffer copy;
    if (!copy.try_reserve(entry.size())) throw std::bad_alloc();
    uLong sum = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < entry.size(); at += kCopySliceBytes) {
      const std::size_t n = std::min(kCopySliceBytes, entry.size() - at);
      copy.append_unchecked(entry.data() + at, n);
      sum = crc32_z(sum, entry.data() + at, n);
    }
    if (static_cast<std::uint32_t>(sum) != crc) return fail(ResultArchiveError::zip(kCrc));
    return copy;
  }
  if (method != 8) return fail(ResultArchiveError::zip(kMethod));
  auto inflated = inflate_bounded(entry, size);
  if (!inflated) {
    if (inflated.error() == InflateFailure::TooLarge) return fail(ResultArchiveError::too_large());
    return fail(ResultArchiveError::zip(kCorrupt));
  }
  if (inflated.value().crc32 != crc) return fail(ResultArchiveError::zip(kCrc));
  return std::move(inflated.value().bytes);
}

Result<RawBuffer, ResultArchiveError> read_gzip(std::span<const std::uint8_t> a) {
  using namespace gzip_detail;
  if (a.size() < kGzipMinBytes) return fail(ResultArchiveError::gzip(kShort));
  const std::uint8_t flags = a[3];
  std::uint64_t p = 10;
  if (flags & 0x04) p = 12 + std::uint64_t{u16_at(a, 10)};
  for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
    if (!(flags & field)) continue;
    if (p > a.size()) return fail(ResultArchiveError::gzip(kFieldTruncated));
    const auto* start = a.data() + p;
    const void* zero = std::memchr(start, 0, a.size() - static_cast<std::size_t>(p));
    if (zero == nullptr) return fail(ResultArchiveError::gzip(kFieldUnterminated));
    p += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - start) + 1;
  }
  if (flags & 0x02) p += 2;
  if (p > a.size() || a.size() - p < kGzipTrailerBytes) return fail(ResultArchiveError::gzip(kHeaderTruncated));
  const auto body = static_cast<std::size_t>(p);
  const auto stream = a.subspan(body, a.size() - kGzipTrailerBytes - body);
  auto inflated = inflate_bounded(stream, u32_at(a, a.size() - 4));
  if (!inflated) {
    if (inflated.error() == InflateFailure::TooLarge) return fail(ResultArchiveError::too_large());
    return fail(ResultArchiveError::gzip(kCorrupt));
  }
  // The member's own trailer follows its stream; the stream ends at least 8 bytes before the
  // archive does, so the trailer is always there to read.
  if (u32_at(a, body + inflated.value().consumed) != inflated.value().crc32) {
    return fail(ResultArchiveError::gzip(kCrc));
  }
  return std::move(inflated.value().bytes);
}

}  // namespace

Result<RawBuffer, ResultArchiveError> inflate_result_archive(std::span<const std::uint8_t> archive) {
  if (archive.size() < 2) return fail(ResultArchiveError::not_an_archive());
  if (archive[0] == 0x1F) {
    if (archive[1] == 0x8B) return read_gzip(archive);
    return fail(ResultArchiveError::not_an_archive());
  }
  if (archive[0] == 'P' && archive[1] == 'K') return read_zip(archive);
  return fail(ResultArchiveError::not_an_archive());
}

}  // namespace om
