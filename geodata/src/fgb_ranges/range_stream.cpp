/*
 * Presents prefix bytes, then `blank_` zero bytes, then tail bytes as one 64-bit address space.
 * `read` finds which piece the position falls in and loops across piece boundaries. `seek`, `skip`
 * and `seek_to` only move the position, which may pass the end; reads past the end return nothing.
 */
#include "fgb_ranges/range_stream.h"

#include <algorithm>
#include <cstring>

namespace om::fgb {

std::uint64_t RangeStream::length() const {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t head = prefix_.size() + blank_;  // the header's index size is bounded
  // If prefix, blank and tail together pass 2^64 − 1, the length is pinned there instead of
  // wrapping.
  return head > kMax - tail_.size() ? kMax : head + tail_.size();
}

void RangeStream::skip(std::uint64_t n) {
  // Steps of 2^62 fit an int64_t, so the signed delta never overflows; a skip of 2^64 − 1 takes
  // four steps. The seek result is discarded because a forward move never fails.
  constexpr std::uint64_t kStep = std::uint64_t{1} << 62;
  while (n > 0) {
    const std::uint64_t step = std::min(n, kStep);
    (void)seek(static_cast<std::int64_t>(step));
    n -= step;
  }
}

std::size_t RangeStream::read(std::uint8_t* out, std::size_t n) {
  // Clamping to `remaining()` keeps the tail branch inside `tail_`, even at a saturated length.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
  std::size_t done = 0;
  while (done < want) {
    const std::uint64_t at = pos_;
    std::size_t piece;
    if (at < prefix_.size()) {
      piece = std::min<std::size_t>(want - done, static_cast<std::size_t>(prefix_.size() - at));
      std::memcpy(out + done, prefix_.data() + at, piece);
    } else if (at - prefix_.size() < blank_) {
      piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(want - done, blank_ - (at - prefix_.size())));
      std::memset(out + done, 0, piece);
    } else {
      const std::uint64_t in_tail = at - prefix_.size() - blank_;
      piece = std::min<std::size_t>(want - done, static_cast<std::size_t>(tail_.size() - in_tail));
      std::memcpy(out + done, tail_.data() + in_tail, piece);
    }
    done += piece;
    pos_ += piece;
  }
  return done;
}

Status<FgbDecodeError> RangeStream::seek(std::int64_t delta) {
  // `-(delta + 1) + 1` gives the magnitude without overflowing on INT64_MIN. For delta −5, -(−4)
  // is 4, plus 1 is 5. A move farther back than the position is refused and leaves it unchanged.
  if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) + 1 > pos_) {
    return fail(FgbDecodeError(FgbErrorKind::SeekBeforeStart));
  }
  if (delta < 0) {
    pos_ -= static_cast<std::uint64_t>(-(delta + 1)) + 1;
  } else {
    const std::uint64_t d = static_cast<std::uint64_t>(delta);
    // Forward moves stick at 2^64 − 1 instead of wrapping to a small position.
    pos_ = pos_ > ~std::uint64_t{0} - d ? ~std::uint64_t{0} : pos_ + d;
  }
  return Ok{};
}

}  // namespace om::fgb
