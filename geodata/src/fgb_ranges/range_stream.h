#pragma once
// The fetched pieces of a range read presented as one FlatGeobuf file: the header prefix, the
// index as blank bytes (never allocated: reads inside it yield zeros), then the fetched feature
// bytes. A sequential reader skips the index and reads size-prefixed features, which is sound
// across merged ranges because every feature carries its own size.

#include <cstdint>
#include <span>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"

namespace om::fgb {

class RangeStream {
 public:
  RangeStream(std::span<const std::uint8_t> prefix, std::uint64_t blank,
              std::span<const std::uint8_t> tail)
      : prefix_(prefix), blank_(blank), tail_(tail) {}

  // Saturates: tail bytes past 2^64 − 1 (only a forged index size puts them there) are unreadable.
  std::uint64_t length() const;
  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return pos_ >= length() ? 0 : length() - pos_; }
  // Copies up to `n` bytes from the current position; fewer (none at the end) when it runs out.
  std::size_t read(std::uint8_t* out, std::size_t n);
  // A signed move from the current position; before byte 0 is refused, past the end allowed.
  Status<FgbDecodeError> seek(std::int64_t delta);
  // Moves forward by `n` bytes, in signed steps.
  void skip(std::uint64_t n);
  void seek_to(std::uint64_t position) { pos_ = position; }

 private:
  std::span<const std::uint8_t> prefix_;
  std::uint64_t blank_;
  std::span<const std::uint8_t> tail_;
  std::uint64_t pos_ = 0;
};

}  // namespace om::fgb
