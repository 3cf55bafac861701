/*
 * Opens and edits the canvas of a default-strategy area run. missing_canvas fills a new canvas
 * with the missing marker of its kind. tile_fits_canvas decides whether a tile copies in its own
 * type or the canvas must first widen to f64. place_crop copies a tile's S × S centre, and
 * blank_canvas_span marks cells missing. I16 canvases keep a packed validity bitmap beside their
 * values, one bit per cell with the lowest bit first, so copies and blanks move those bits a byte
 * at a time through write_bits and BitReader.
 */
#include "area_grid/area_grid_canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "area_grid/area_grid_tile.h"
#include "core/huge_pages.h"

namespace om {
namespace {

// Half precision quiet NaN: the missing marker of f16 canvases, both when a canvas is opened and
// when a span is blanked.
constexpr std::uint16_t kHalfNaN = 0x7E00;

// Bits [at, at + count) of `bits` (least significant bit first) set from the low bits of
// successive bytes handed out by `next(n)`, up to eight at a time: whole bytes where the run
// allows, so a crop row or a blanked span costs one step per byte, not per cell.
template <class Next>
void write_bits(std::vector<std::uint8_t>& bits, std::size_t at, std::size_t count, Next&& next) {
  // Example: at = 5, count = 6 writes bits 5–7 of byte 0 from next(3) under mask 0xE0, then bits
  // 0–2 of byte 1 from next(3) under mask 0x07; bits outside each mask keep their value.
  while (count > 0) {
    const std::size_t offset = at % 8;
    const std::size_t n = std::min<std::size_t>(count, 8 - offset);
    const unsigned mask = ((1u << n) - 1u) << offset;
    std::uint8_t& b = bits.at(at / 8);
    // Bits of next(n) above the n asked for are cut off by the mask, so a reader may hand back
    // extra high bits.
    b = static_cast<std::uint8_t>((b & ~mask) | ((next(n) << offset) & mask));
    at += n;
    count -= n;
  }
}

// The next n bits of `bits` from `at` on, in the low bits of the result.
class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& bits, std::size_t at) : bits_(bits), at_(at) {}
  unsigned operator()(std::size_t n) {
    const std::size_t byte = at_ / 8;
    const std::size_t offset = at_ % 8;
    // The result may carry bits above n; write_bits masks them off. A second byte is read only
    // when the run crosses a byte edge, e.g. at_ = 6, n = 4 takes bits 6–7 of this byte and bits
    // 0–1 of the next.
    unsigned v = static_cast<unsigned>(bits_.at(byte)) >> offset;
    if (offset + n > 8) v |= static_cast<unsigned>(bits_.at(byte + 1)) << (8 - offset);
    at_ += n;
    return v;
  }

 private:
  const std::vector<std::uint8_t>& bits_;
  std::size_t at_;
};

}  // namespace

SurfaceValues missing_canvas(std::size_t kind, std::uint32_t divisor, std::size_t n) {
  switch (kind) {
    case 0: return F16Values{filled_on_huge_pages<std::uint16_t>(n, kHalfNaN)};
    case 2:
      // Every validity bit starts clear, so the zero values count as missing; a zero divisor is
      // raised to 1.
      return I16Values{filled_on_huge_pages<std::int16_t>(n, 0),
                       std::vector<std::uint8_t>((n + 7) / 8, 0), std::max<std::uint32_t>(divisor, 1)};
    case 3: return F64Values{filled_on_huge_pages(n, std::numeric_limits<double>::quiet_NaN())};
    default: return F32Values{filled_on_huge_pages(n, std::numeric_limits<float>::quiet_NaN())};
  }
}

bool tile_fits_canvas(const SurfaceValues& canvas, const AreaTile& tile) {
  // AreaTile alternatives past index 3 never fit, whatever the canvas; an f64 canvas takes every
  // other one.
  if (tile.index() > 3) return false;
  if (canvas.index() == 3) return true;
  if (canvas.index() != tile.index()) return false;
  if (canvas.index() == 2) return std::get<I16Values>(canvas).divisor == std::get<I16Values>(tile).divisor;
  return true;
}

void widen_canvas_to_f64(SurfaceValues& canvas) {
  if (canvas.index() == 3) return;
  F64Values wide{surface_values_to_f64(canvas)};
  canvas = std::move(wide);
}

void place_crop(SurfaceValues& canvas, const AreaTile& tile, const CropPlacement& p) {
  if (!tile_fits_canvas(canvas, tile)) {
    throw std::logic_error(
        "internal error: entered unreachable code: place_crop is called only when `fits` is true");
  }
  const std::size_t s = p.step;
  for (std::size_t i = 0; i < s; ++i) {
    // Example: N = 8, S = 4 gives margin 2, so crop row i starts at tile cell (2 + i) × 8 + 2 and
    // lands at canvas cell (row0 + i) × width + col0.
    const std::size_t src = (p.margin + i) * p.side + p.margin;
    const std::size_t dst = (p.row0 + i) * p.width + p.col0;
    // A narrower tile on an f64 canvas is converted value by value; every other fitting pair
    // shares one alternative and is copied raw.
    if (canvas.index() == 3 && tile.index() != 3) {
      auto& out = std::get<F64Values>(canvas).values;
      for (std::size_t j = 0; j < s; ++j) out.at(dst + j) = area_tile_value_at(tile, src + j);
      continue;
    }
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          const C& t = std::get<C>(tile);
          if (src + s > t.values.size() || dst + s > c.values.size()) {
            throw std::logic_error("internal error: crop beyond the tile or the canvas");
          }
          std::copy_n(t.values.begin() + static_cast<std::ptrdiff_t>(src), s,
                      c.values.begin() + static_cast<std::ptrdiff_t>(dst));
          // The crop row's validity bits are copied as they are, clear ones included, so an i16
          // crop also erases validity left by an earlier crop.
          if constexpr (std::is_same_v<C, I16Values>) write_bits(c.valid, dst, s, BitReader(t.valid, src));
        },
        canvas);
  }
}

void blank_canvas_span(std::uint64_t width, SurfaceValues& canvas, std::uint64_t row,
                       std::uint64_t c0, std::uint64_t c1) {
  // An empty or reversed span changes nothing.
  if (c0 >= c1) return;
  const std::size_t a = row * width + c0;
  const std::size_t b = row * width + c1;
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if (b > c.values.size()) throw std::logic_error("internal error: span beyond the canvas");
        if constexpr (std::is_same_v<C, F16Values>) {
          std::fill(c.values.begin() + a, c.values.begin() + b, kHalfNaN);
        } else if constexpr (std::is_same_v<C, I16Values>) {
          // I16 cells are blanked by clearing their validity bits only; their values stay as they
          // were.
          write_bits(c.valid, a, b - a, [](std::size_t) { return 0u; });
        } else {
          using V = typename decltype(c.values)::value_type;
          std::fill(c.values.begin() + a, c.values.begin() + b,
                    std::numeric_limits<V>::quiet_NaN());
        }
      },
      canvas);
}

}  // namespace om
