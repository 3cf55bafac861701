// Area tile archives over any bytes. The first byte steers: bit 0 set wraps the rest in a GZIP
// member of stored blocks (its CRC computed here), so mutations reach the frame and grid readers
// instead of dying on the checksum; bit 1 runs the small run the decoded tile is pushed into as
// directional instead of default; bits 3 and up pick its step. Beyond not crashing: a decoded
// tile holds exactly its declared cells, an empty tile is the only one without a present cell, a
// categorical tile keeps only indices that name a non-empty label, and the run finishes with
// R × C cells.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "area_grid/area_grid_merger.h"
#include "area_grid/area_grid_tile.h"
#include "archive/deflate.h"
#include "fuzz_check.h"
#include "surface_values/surface_values.h"

namespace {

using om::fuzz::require;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> gzip_stored(std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(content.size() - at, 65535);
    const bool last = at + n == content.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
               content.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < content.size());
  put_u32(out, om::archive::crc32(content));
  put_u32(out, static_cast<std::uint32_t>(content.size()));
  return out;
}

bool bit_set(const std::vector<std::uint8_t>& bits, std::size_t i) {
  return ((bits[i / 8] >> (i % 8)) & 1u) != 0;
}

// The shape promises of a decoded tile, and that only an empty tile has no present cell.
void check_tile(const om::DecodedAreaTile& d) {
  const std::uint64_t n = d.rows * d.cols;
  require(d.cols == 0 || d.rows <= (std::uint64_t{1} << 24) / d.cols);
  bool present = false;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, om::EmptyTile>) {
          present = true;  // nothing to hold
        } else if constexpr (std::is_same_v<T, om::CategoricalTile>) {
          require(t.cells.size() == n);
          bool text = false;  // some used label does not read as a number
          for (const auto& k : t.cells) {
            if (!k) continue;
            require(*k < t.labels.size() && !t.labels[*k].empty());
            present = true;
            text = text || std::isnan(om::label_number(t.labels[*k]));
          }
          require(text);
        } else if constexpr (std::is_same_v<T, om::I16Values>) {
          require(t.values.size() == n && t.valid.size() == (n + 7) / 8 && t.divisor >= 1);
          for (std::size_t i = 0; i < n && !present; ++i) present = bit_set(t.valid, i);
        } else if constexpr (std::is_same_v<T, om::F16Values>) {
          require(t.values.size() == n);
          for (const std::uint16_t h : t.values) present = present || (h & 0x7FFF) <= 0x7C00;
        } else {
          require(t.values.size() == n);
          for (const auto v : t.values) present = present || !std::isnan(v);
        }
      },
      d.tile);
  require(present);
  // Every cell read back, on tiles small enough to keep the fuzzer quick.
  if (d.tile.index() <= 3 && n <= 65536) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = om::area_tile_value_at(d.tile, i);
      if (d.tile.index() == 2 && !bit_set(std::get<om::I16Values>(d.tile).valid, i)) {
        require(std::isnan(v));
      }
    }
  }
}

// A 2 × 2 run of side N = the tile's side, the tile pushed at three positions, then finished.
void run(const om::DecodedAreaTile& d, std::uint8_t steer) {
  if (d.rows != d.cols || d.rows == 0 || d.rows > 24) return;
  om::AreaMergerCore core;
  const std::uint64_t n = d.rows;
  const std::uint64_t s = 1 + (steer >> 3) % n;
  core.config = {1.0, n, 1.0, 1.0, s, 1.0};
  core.num_rows = 2;
  core.num_cols = 2;
  core.ring = {{0.0, 0.0}, {1.5 * static_cast<double>(s), 0.0}, {0.0, 2.0 * static_cast<double>(s)}};
  // The blend is left to the tile merge harness: its transforms (128 x 128 at the least, for
  // the kernel's halo) take a tenth of a second under the sanitizers.
  if ((steer >> 1) & 1) core.strategy = {om::GridMergeKind::Directional, 30.0, 928};
  const std::uint64_t at[3][2] = {{0, 0}, {1, 1}, {0, 0}};
  for (const auto& rc : at) {
    const om::PushOutcome o = om::area_grid_merger_push(core, rc[0], rc[1], d.tile, n, n);
    const bool categorical = std::holds_alternative<om::CategoricalTile>(d.tile);
    const bool directional = (steer >> 1) & 1;
    require(o.kind == (categorical && directional ? om::PushKind::RunError : om::PushKind::Merged));
  }
  auto out = om::area_grid_merger_finish(std::move(core));
  require(out.ok());
  const om::AreaGridResult& r = out.value();
  require(r.rows == 2 * s && r.cols == 2 * s);
  require(om::surface_values_count(r.canvas) == r.rows * r.cols);
  if (r.legend) {
    require(!r.min_legend && !r.max_legend);
    for (std::size_t i = 1; i < r.legend->size(); ++i) require((*r.legend)[i - 1] < (*r.legend)[i]);
  } else if (r.min_legend) {
    require(r.max_legend && *r.min_legend <= *r.max_legend);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t steer = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> wrapped;
  if (steer & 1) wrapped = gzip_stored(rest);
  const std::span<const std::uint8_t> archive = (steer & 1) ? std::span(wrapped) : rest;
  auto decoded = om::decode_area_tile(archive);
  if (!decoded) {
    require(!decoded.error().empty());
    return 0;
  }
  check_tile(decoded.value());
  run(decoded.value(), steer);
  return 0;
}
