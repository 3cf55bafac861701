#pragma once
// A streaming PNG writer for 8-bit RGBA: rows go in a band at a time, filtered Sub and compressed
// into one zlib stream at level 1; the compressed bytes leave in IDAT chunks of 4096 bytes as the
// chunk buffer fills, the rest as the last one (never an empty IDAT). Our own writer over zlib:
// the chunk layout is part of the contract, and no full image is ever held.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "raster/raster_error.h"

namespace om::raster {

inline constexpr std::size_t kIdatChunkBytes = 4096;
inline constexpr std::uint64_t kPngMaxSide = 2147483647;

class PngStream {
 public:
  PngStream();
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // Writes the signature and IHDR.
  std::optional<PngFault> start(std::uint64_t width, std::uint64_t height);
  // Whole rows of 4 * width bytes each, top row first. A band of rows goes to the compressor in
  // one call: the stream is the same however the rows are split, only the call count changes.
  std::optional<PngFault> write_rows(std::span<const std::uint8_t> rgba);
  // The last IDAT and IEND; then take the bytes.
  std::optional<PngFault> finish();
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::optional<PngFault> deflate_into_chunks(int flush);
  void emit_chunk(const char type[4], const std::uint8_t* data, std::size_t size);

  struct Zlib;
  std::unique_ptr<Zlib> z_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> filtered_;
  std::uint64_t width_ = 0, height_ = 0, rows_ = 0;
  std::uint8_t chunk_[kIdatChunkBytes];
  std::size_t chunk_used_ = 0;
};

}  // namespace om::raster
