/*
 * Compresses a whole byte span into one raw DEFLATE stream with fixed settings, writing into a
 * single buffer that is sized up front. Input and output are both handed to zlib in slices of at
 * most 2^30 bytes, because its counters are 32-bit. crc32 walks the span in the same slices.
 */
#include "archive/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "archive/zlib_start.h"

namespace om::archive {
namespace {

// zlib counts in 32-bit units; larger inputs are fed in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

ByteBuffer deflate_raw_level1(std::span<const std::uint8_t> data) {
  // A zero-initialised stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocator.
  z_stream s{};
  // The negative window bits select a raw stream with no zlib header or trailer.
  start_zlib_stream([&] { return deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); });
  // The guard is built only after the start succeeded, so deflateEnd runs exactly once on every
  // exit, thrown exceptions included.
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&s};

  // The bound of one slice, summed: the stream never outgrows it, so one allocation suffices.
  std::size_t bound = 64;
  for (std::size_t off = 0; off < data.size(); off += kSlice) {
    bound += deflateBound(&s, static_cast<uLong>(std::min(kSlice, data.size() - off)));
  }
  ByteBuffer out(bound);

  std::size_t in_off = 0, out_off = 0;
  for (;;) {
    const std::size_t in_n = std::min(kSlice, data.size() - in_off);
    s.next_in = const_cast<Bytef*>(data.data() + in_off);
    s.avail_in = static_cast<uInt>(in_n);
    // Only the final slice asks for Z_FINISH. Empty input is a single final slice of zero bytes,
    // which still produces a valid empty stream.
    const bool last = in_off + in_n == data.size();
    do {
      const std::size_t out_n = std::min(kSlice, out.size() - out_off);
      s.next_out = out.data() + out_off;
      s.avail_out = static_cast<uInt>(out_n);
      const int rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::logic_error("deflate stream error");
      out_off += out_n - s.avail_out;
      if (rc == Z_STREAM_END) {
        out.resize(out_off);
        return out;
      }
      // If the output fills up, it grows by half plus 64 bytes.
      if (out_off == out.size()) out.resize(out.size() + (out.size() >> 1) + 64);
    } while (s.avail_in != 0 || last);
    in_off += in_n;
  }
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  // zlib's initial CRC value, taken from a null buffer of length zero.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (std::size_t off = 0; off < data.size(); off += kSlice) {
    const std::size_t n = std::min(kSlice, data.size() - off);
    crc = ::crc32(crc, data.data() + off, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace om::archive
