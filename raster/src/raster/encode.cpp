/*
 * Streams a PNG in three steps. start writes the signature and IHDR and opens deflate at level 1.
 * Each write_rows call Sub-filters a band and feeds it to deflate, which fills the 4096-byte
 * chunk_ buffer; each full buffer leaves as one IDAT. finish drains the compressor, emits any
 * partial last IDAT and then IEND. rows_ counts the rows written against height_.
 */
#include "raster/encode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace om::raster {

// open turns true only after deflateInit succeeds, so the destructor never ends a stream that was
// never started.
struct PngStream::Zlib {
  z_stream s{};
  bool open = false;
  ~Zlib() {
    if (open) deflateEnd(&s);
  }
};

namespace {

// Big-endian, the byte order PNG uses for lengths and CRCs: 4096 becomes 00 00 10 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

}  // namespace

PngStream::PngStream() : z_(std::make_unique<Zlib>()) {}
PngStream::~PngStream() = default;

// Each chunk is length, type, data and CRC. The CRC covers the type and data but not the length,
// which is why crc_from is taken after the length is written. A size of zero, as for IEND, adds no
// data.
void PngStream::emit_chunk(const char type[4], const std::uint8_t* data, std::size_t size) {
  put_u32(out_, static_cast<std::uint32_t>(size));
  const std::size_t crc_from = out_.size();
  out_.insert(out_.end(), type, type + 4);
  if (size) out_.insert(out_.end(), data, data + size);
  const uLong crc = crc32(0L, out_.data() + crc_from, static_cast<uInt>(out_.size() - crc_from));
  put_u32(out_, static_cast<std::uint32_t>(crc));
}

// Faults come back before anything is written or the compressor opens, in this order: zero width,
// zero height, a side above 2^31 - 1, then a row size the size type cannot hold.
std::optional<PngFault> PngStream::start(std::uint64_t width, std::uint64_t height) {
  if (width == 0) return PngFault::ZeroWidth;
  if (height == 0) return PngFault::ZeroHeight;
  if (width > kPngMaxSide || height > kPngMaxSide)
    return PngFault::TooLarge;
  // One filter byte plus four bytes a pixel must fit the row buffer's size type.
  if (width > (SIZE_MAX - 1) / 4) return PngFault::TooLarge;
  width_ = width;
  height_ = height;
  if (deflateInit(&z_->s, 1) != Z_OK) return PngFault::CompressorStart;
  z_->open = true;
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out_.insert(out_.end(), kSignature, kSignature + 8);
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(width));
  put_u32(ihdr, static_cast<std::uint32_t>(height));
  const std::uint8_t rest[5] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, filter 0, no interlace
  ihdr.insert(ihdr.end(), rest, rest + 5);
  emit_chunk("IHDR", ihdr.data(), ihdr.size());
  // Address space for the worst case, so the output never moves while it grows; only the pages
  // actually written are ever touched.
  const std::uint64_t raw = (1 + 4 * width) * height;
  // Worst-case output for 100 x 10 pixels: raw = 401 * 10 = 4010, so bound = 4010 + 4 + 4 * 12 +
  // 4096 = 8158. Above 2^40 nothing is reserved.
  const std::uint64_t bound = raw + raw / 1000 + (raw / kIdatChunkBytes + 4) * 12 + 4096;
  if (bound < (std::uint64_t{1} << 40)) out_.reserve(static_cast<std::size_t>(bound));
  return std::nullopt;
}

// Points zlib at the unused tail of chunk_ and deflates. A full buffer is emitted and the loop
// goes round again. Otherwise it stops once the input is used up, or under Z_FINISH once the
// stream has ended. Only Z_STREAM_ERROR is treated as failure.
std::optional<PngFault> PngStream::deflate_into_chunks(int flush) {
  z_stream& s = z_->s;
  for (;;) {
    s.next_out = chunk_ + chunk_used_;
    s.avail_out = static_cast<uInt>(kIdatChunkBytes - chunk_used_);
    const int rc = deflate(&s, flush);
    if (rc == Z_STREAM_ERROR) return PngFault::CompressorFailed;
    chunk_used_ = kIdatChunkBytes - s.avail_out;
    if (chunk_used_ == kIdatChunkBytes) {
      emit_chunk("IDAT", chunk_, chunk_used_);
      chunk_used_ = 0;
      continue;  // the buffer was full: there may be more output
    }
    if (flush == Z_FINISH ? rc == Z_STREAM_END : s.avail_in == 0) return std::nullopt;
  }
}

std::optional<PngFault> PngStream::write_rows(std::span<const std::uint8_t> rgba) {
  const std::size_t stride = 4 * static_cast<std::size_t>(width_);
  // A partial row, or more rows than remain, is refused before anything reaches the compressor;
  // with width 3, 24 bytes is two rows.
  if (rgba.size() % stride != 0 || rgba.size() / stride > height_ - rows_)
    return PngFault::RowSize;
  const std::size_t count = rgba.size() / stride;
  // filtered_ only grows, so later bands of the same size reuse it.
  if (filtered_.size() < count * (stride + 1)) filtered_.resize(count * (stride + 1));
  for (std::size_t r = 0; r < count; ++r) {
    std::uint8_t* f = filtered_.data() + r * (stride + 1);
    const std::uint8_t* p = rgba.data() + r * stride;
    f[0] = 1;  // Sub: each byte minus the same channel of the pixel to its left
    std::memcpy(f + 1, p, stride < 4 ? stride : 4);
    // Wraps modulo 256: 10 to the right of 250 is stored as 16.
    for (std::size_t i = 4; i < stride; ++i) f[1 + i] = static_cast<std::uint8_t>(p[i] - p[i - 4]);
  }
  // A band can exceed zlib's 32-bit input counter; feed it in pieces.
  const std::uint8_t* f = filtered_.data();
  std::size_t fed = 0;
  const std::size_t total = count * (stride + 1);
  while (fed < total) {
    // Pieces of 2^30 bytes fit zlib's unsigned counter; deflate_into_chunks returns only once
    // avail_in is zero, so the next piece can be handed over.
    const std::size_t piece = std::min<std::size_t>(total - fed, 1u << 30);
    z_->s.next_in = const_cast<std::uint8_t*>(f + fed);
    z_->s.avail_in = static_cast<uInt>(piece);
    if (auto e = deflate_into_chunks(Z_NO_FLUSH)) return e;
    fed += piece;
  }
  rows_ += count;
  return std::nullopt;
}

std::optional<PngFault> PngStream::finish() {
  // Every row must be in before the stream is closed; Z_FINISH with no input only drains what
  // deflate holds.
  if (rows_ != height_) return PngFault::MissingRows;
  z_->s.next_in = nullptr;
  z_->s.avail_in = 0;
  if (auto e = deflate_into_chunks(Z_FINISH)) return e;
  // Skipped when the last chunk is empty, so no IDAT is ever empty.
  if (chunk_used_) emit_chunk("IDAT", chunk_, chunk_used_);
  chunk_used_ = 0;
  emit_chunk("IEND", nullptr, 0);
  return std::nullopt;
}

}  // namespace om::raster
