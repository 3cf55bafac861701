/*
 * Checks sizes, allocates cells, converts grids to and from the base64 `data_bin` text, reads tile
 * arrays and does the centre-crop merge. The wire carries binary32 values in little-endian byte
 * order; big-endian hosts swap each 4-byte group both ways. read_grid_tiles validates every
 * element before decoding any data, and each decode goes through decode_grid_bin. encode_grid_bin
 * and grid_record_json size their output string first, then encode_values_into fills it slice by
 * slice in parallel. merge_centre_crop sizes the canvas with canvas_size, fills it with
 * allocate_cells and then copies each tile's crop onto it.
 */
#include "tiling/grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "base64/base64.h"
#include "core/parallel.h"

namespace om::tiling {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns true when the product fits 64 bits; only then is `out` meaningful.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

// The bound is exclusive, so 2^30 × 2^30 = 2^60 cells is already refused.
Result<GridSize, TileGridError> checked_grid(std::uint64_t rows, std::uint64_t cols) {
  std::uint64_t cells = 0;
  if (!checked_mul(rows, cols, cells) || cells >= kMaxGridCells) {
    return fail(TileGridError::size_overflow());
  }
  return GridSize{rows, cols, static_cast<std::size_t>(cells)};
}

// A member that is a JSON integer without sign, fraction or exponent below 2^64.
bool unsigned_member(json::Value tile, std::string_view key, std::uint64_t& out) {
  auto v = tile.find(key);
  if (!v || v->kind() != json::Kind::U64) return false;
  out = v->as_u64();
  return true;
}

// Floats narrowed and encoded in slices whose byte count is a multiple of 3, so the base64 of
// consecutive slices joins without padding in between.
constexpr std::size_t kEncodeSlice = 3 * 1024;

// `values` holds at most kEncodeSlice entries, because the scratch arrays on the stack are sized
// for one full slice. Only a short final slice can produce base64 padding.
void encode_slice(std::span<const double> values, char* out) {
  float narrow[kEncodeSlice];
  std::uint8_t bytes[kEncodeSlice * 4];
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) narrow[i] = static_cast<float>(values[i]);
  std::memcpy(bytes, narrow, n * 4);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < n * 4; i += 4) {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
  }
  base64::encode_into({bytes, n * 4}, out);
}

// Slices land at fixed offsets of the text, so they are encoded in any order.
void encode_values_into(std::span<const double> values, char* out) {
  // Ceiling division, for example 7000 values give 2 full slices of 3072 and one of 856, so 3
  // slices. Slice i's text starts at i × kSliceText, because every full slice of 12288 bytes
  // encodes to exactly 16384 characters. No values means no slices and nothing written.
  const std::size_t slices = values.size() / kEncodeSlice + (values.size() % kEncodeSlice != 0);
  constexpr std::size_t kSliceText = base64::encoded_length(kEncodeSlice * 4);
  parallel_for(ExecutionPolicy::Parallel, slices, [&](std::size_t i) {
    const std::size_t start = i * kEncodeSlice;
    const std::size_t n = std::min(kEncodeSlice, values.size() - start);
    encode_slice(values.subspan(start, n), out + i * kSliceText);
  }, 16);
}

}  // namespace

Result<GridSize, TileGridError> canvas_size(std::uint64_t num_rows, std::uint64_t num_cols,
                                            std::uint64_t s) {
  std::uint64_t rows = 0, cols = 0;
  // Each tile count is multiplied by S first, so R and C are checked before R·C.
  if (!checked_mul(num_rows, s, rows) || !checked_mul(num_cols, s, cols)) {
    return fail(TileGridError::size_overflow());
  }
  return checked_grid(rows, cols);
}

Result<GridSize, TileGridError> footprint_size(const GridSize& canvas, std::uint64_t n,
                                               std::uint64_t s) {
  // The footprint adds N − S to each side, because the last tile starts at (count − 1)·S and spans
  // N cells. For example, 3 tile rows with S = 4 and N = 8 give a canvas of 12 rows and a
  // footprint of 16 = 2·4 + 8.
  const std::uint64_t extra = n - s;  // s <= n
  std::uint64_t rows = 0, cols = 0;
  if (__builtin_add_overflow(canvas.rows, extra, &rows) ||
      __builtin_add_overflow(canvas.cols, extra, &cols)) {
    return fail(TileGridError::size_overflow());
  }
  return checked_grid(rows, cols);
}

// A count beyond the vector's max_size throws length_error rather than bad_alloc, so both map to
// AllocationFailed.
Result<std::vector<double>, TileGridError> allocate_cells(std::size_t cells, double fill) {
  try {
    return std::vector<double>(cells, fill);
  } catch (const std::bad_alloc&) {
    return fail(TileGridError::allocation_failed());
  } catch (const std::length_error&) {
    return fail(TileGridError::allocation_failed());
  }
}

Result<std::vector<float>, WireError> decode_grid_bin(std::string_view text, std::uint64_t rows,
                                                      std::uint64_t cols) {
  auto size = base64::decoded_size(text);
  if (!size) return fail(WireError::invalid_base64(size.error().message()));
  const std::size_t bytes = size.value();
  std::uint64_t expected = 0;
  // A saturated product can never equal bytes / 4, so an overflowing rows × cols always ends in
  // the PayloadLength path.
  if (!checked_mul(rows, cols, expected)) expected = std::numeric_limits<std::uint64_t>::max();

  if (bytes % 4 == 0 && bytes / 4 == expected) {
    // The text decodes straight into the float vector's storage, with no separate byte buffer.
    std::vector<float> values(bytes / 4);
    auto* out = reinterpret_cast<std::uint8_t*>(values.data());
    auto decoded = base64::decode_into(text, out);
    if (!decoded) return fail(WireError::invalid_base64(decoded.error().message()));
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < bytes; i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
      }
    }
    return values;
  }
  // The length is wrong, but a bad symbol anywhere in the text is reported first. The scratch
  // is no larger than the text itself.
  std::vector<std::uint8_t> scratch(bytes);
  auto decoded = base64::decode_into(text, scratch.data());
  if (!decoded) return fail(WireError::invalid_base64(decoded.error().message()));
  // A byte count that is not a multiple of 4 is reported as bytes against 4. Otherwise the report
  // is the value count against rows × cols.
  if (bytes % 4 != 0) return fail(WireError::payload_length(bytes, 4));
  return fail(WireError::payload_length(bytes / 4, expected));
}

std::string encode_grid_bin(std::span<const double> values) {
  // The string is sized to the exact encoded length, so the parallel slices write into it in place
  // without growing it.
  std::string out(base64::encoded_length(values.size() * 4), '\0');
  encode_values_into(values, out.data());
  return out;
}

Result<std::string, TileGridError> grid_record_json(std::uint64_t rows, std::uint64_t cols,
                                                    std::span<const double> values) {
  try {
    const std::string head = "{\"rows\":" + std::to_string(rows) + ",\"cols\":" +
                             std::to_string(cols) + ",\"data_bin\":\"";
    const std::size_t body = base64::encoded_length(values.size() * 4);
    // The buffer is the head, then the base64 body, then the two closing characters `"` and `}`
    // written at the end.
    std::string out(head.size() + body + 2, '\0');
    std::memcpy(out.data(), head.data(), head.size());
    encode_values_into(values, out.data() + head.size());
    out[head.size() + body] = '"';
    out[head.size() + body + 1] = '}';
    return out;
  } catch (const std::bad_alloc&) {
    return fail(TileGridError::allocation_failed());
  } catch (const std::length_error&) {
    return fail(TileGridError::allocation_failed());
  }
}

Result<std::vector<GridTile>, TileGridError> read_grid_tiles(json::Value array,
                                                             std::uint64_t num_rows,
                                                             std::uint64_t num_cols,
                                                             std::uint64_t n) {
  // Keys, shape and position of the elements first, up to the first one refused; then the data
  // of those before it, decoded side by side. The first refusal in element order is reported,
  // exactly as if each element were judged whole in turn.
  std::vector<GridTile> tiles;
  std::vector<std::string_view> texts;
  // Reserving the full array size keeps later push_back calls from reallocating.
  tiles.reserve(array.size());
  texts.reserve(array.size());
  std::optional<TileGridError> refused;
  // Checks run in a fixed order: object, four integer members, a string `data_bin`, rows = cols =
  // N, then row and column inside the tile grid. The first failure stops the loop.
  for (json::Value element : array.elements()) {
    std::uint64_t row = 0, col = 0, rows = 0, cols = 0;
    if (!element.is_object() || !unsigned_member(element, "row", row) ||
        !unsigned_member(element, "col", col) || !unsigned_member(element, "rows", rows) ||
        !unsigned_member(element, "cols", cols)) {
      refused = TileGridError::tile_keys();
      break;
    }
    auto data = element.find("data_bin");
    if (!data || !data->is_string()) {
      refused = TileGridError::tile_keys();
      break;
    }
    if (rows != n || cols != n) {
      refused = TileGridError::shape_mismatch(row, col, rows, cols, n);
      break;
    }
    if (row >= num_rows || col >= num_cols) {
      refused = TileGridError::outside_grid(row, col, num_rows, num_cols);
      break;
    }
    tiles.push_back(GridTile{row, col, {}});
    texts.push_back(data->as_string());
  }
  std::vector<std::optional<WireError>> faults(tiles.size());
  // Each task writes only its own tiles[i] and faults[i], so the tasks share nothing they modify.
  parallel_for(ExecutionPolicy::Parallel, tiles.size(), [&](std::size_t i) {
    auto values = decode_grid_bin(texts[i], n, n);
    if (values) {
      tiles[i].values = std::move(values).value();
    } else {
      faults[i] = values.error();
    }
  });
  // Decoded elements all come before the refused one, so their faults are reported first and in
  // index order. This matches judging each element whole in turn.
  for (const auto& fault : faults) {
    if (fault) return fail(TileGridError::wire(*fault));
  }
  if (refused) return fail(*refused);
  return tiles;
}

Result<std::vector<double>, TileGridError> merge_centre_crop(std::span<const GridTile> tiles,
                                                             std::uint64_t num_rows,
                                                             std::uint64_t num_cols,
                                                             std::uint64_t n, std::uint64_t s) {
  // An empty tile grid is refused before any size is computed.
  if (num_rows == 0 || num_cols == 0) return fail(TileGridError::empty_grid(num_rows, num_cols));
  auto size = canvas_size(num_rows, num_cols, s);
  if (!size) return fail(size.error());
  auto canvas = allocate_cells(size.value().cells, kNaN);
  if (!canvas) return canvas;
  double* out = canvas.value().data();
  const std::uint64_t c = size.value().cols;
  // With N = 9 and S = 4, m = 2, so tile rows and columns 2 to 5 form the crop.
  const std::uint64_t m = (n - s) / 2;
  for (const GridTile& tile : tiles) {
    for (std::uint64_t i = 0; i < s; ++i) {
      // Source row m + i, starting at column m, lands on canvas row tile.row·S + i at column
      // tile.col·S. This needs row < num_rows, col < num_cols and n × n values per tile, which
      // read_grid_tiles guarantees.
      const float* src = tile.values.data() + (m + i) * n + m;
      double* dst = out + (tile.row * s + i) * c + tile.col * s;
      for (std::uint64_t j = 0; j < s; ++j) {
        // Skipping NaN keeps an earlier tile's value, or the canvas's NaN fill, wherever this tile
        // has no value.
        if (!std::isnan(src[j])) dst[j] = static_cast<double>(src[j]);
      }
    }
  }
  return canvas;
}

}  // namespace om::tiling
