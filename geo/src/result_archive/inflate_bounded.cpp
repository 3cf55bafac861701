// Raw DEFLATE into one growing buffer under the archive cap. The decoder writes straight into
// the result; it is fed the output in slices so that each slice's CRC-32 is taken while its
// bytes are still in cache.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "result_archive/result_archive.h"

#include "archive/crc32.h"
#include "archive/zlib_start.h"

namespace om {
namespace {

constexpr std::size_t kMinGrowth = 65536;
constexpr std::size_t kSliceBytes = 1024 * 1024;
constexpr std::size_t kCap = static_cast<std::size_t>(RESULT_ARCHIVE_MAX_BYTES);

class RawInflater {
 public:
  RawInflater() {
    archive::start_zlib_stream([&] { return inflateInit2(&z_, -15); });
  }
  ~RawInflater() { inflateEnd(&z_); }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  z_stream& get() { return z_; }

 private:
  z_stream z_{};
};

// zlib counts in 32-bit units; larger inputs are fed in pieces.
void feed_input(z_stream& z, const std::uint8_t*& next, std::size_t& left) {
  if (z.avail_in != 0 || left == 0) return;
  const auto piece = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
  z.next_in = const_cast<Bytef*>(next);
  z.avail_in = piece;
  next += piece;
  left -= piece;
}

}  // namespace

std::size_t inflate_first_size(std::size_t n, std::uint32_t hint) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t bound = n > (kMax - kMinGrowth) / 8 ? kMax : 8 * std::uint64_t{n} + kMinGrowth;
  const std::uint64_t guess = hint != 0 ? hint : 2 * std::uint64_t{n};
  return static_cast<std::size_t>(std::min({bound, guess, std::uint64_t{kCap}}));
}

Result<Inflated, InflateFailure> inflate_bounded(std::span<const std::uint8_t> stream,
                                                 std::uint32_t hint, OutputTarget target,
                                                 ByteClaim* claim) {
  std::size_t capacity = inflate_first_size(stream.size(), hint);
  Inflated out;
  std::uint8_t* buffer;
  const bool use_target = target.data != nullptr && target.size >= capacity;
  if (use_target) {
    buffer = target.data;
  } else {
    if (claim) claim->claim(capacity);
    if (!out.bytes.try_reserve(capacity)) throw std::bad_alloc();
    buffer = out.bytes.data();
  }
  bool external = use_target;

  RawInflater inflater;
  z_stream& z = inflater.get();
  const std::uint8_t* next = stream.data();
  std::size_t left = stream.size();
  std::size_t pos = 0;
  std::uint32_t crc = 0;
  for (;;) {
    if (pos == capacity) {
      if (capacity >= kCap) {
        // Full at the cap: the stream may still end here without another byte.
        std::uint8_t probe;
        feed_input(z, next, left);
        z.next_out = &probe;
        z.avail_out = 1;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && z.avail_out == 1) break;
        if (z.avail_out == 0) return fail(InflateFailure::TooLarge);
        return fail(InflateFailure::Corrupt);
      }
      std::size_t grown = std::min(std::max(2 * capacity, kMinGrowth), kCap);
      // The output grows inside the target while it fits (its whole size is used before giving
      // up on it); past it, the bytes move into a buffer of our own.
      if (external && grown > target.size && target.size > capacity) grown = target.size;
      capacity = grown;
      if (!(external && capacity <= target.size)) {
        if (claim) claim->claim(capacity);
        if (!out.bytes.try_reserve(capacity)) throw std::bad_alloc();
        if (external && pos != 0) std::memcpy(out.bytes.data(), buffer, pos);
        external = false;
        buffer = out.bytes.data();
      }
    }
    feed_input(z, next, left);
    const std::size_t slice = std::min(kSliceBytes, capacity - pos);
    z.next_out = buffer + pos;
    z.avail_out = static_cast<uInt>(slice);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = slice - z.avail_out;
    crc = crc32_update(crc, buffer + pos, produced);
    pos += produced;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(InflateFailure::Corrupt);
    // Output room left over means the input ran out before the final block.
    if (z.avail_out != 0 && z.avail_in == 0 && left == 0) return fail(InflateFailure::Corrupt);
  }
  out.in_target = external;
  out.size = pos;
  if (!external) out.bytes.set_size(pos);
  out.crc32 = crc;
  out.consumed = stream.size() - left - z.avail_in;
  return out;
}

}  // namespace om
