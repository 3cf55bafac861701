/*
 * Decodes one area tile archive into the in-memory tile the mergers read, and reads single cells
 * back out of such tiles. decode_area_tile opens the archive; for a binary frame it dispatches on
 * the frame family to numeric_frame_tile or categorical_frame_tile, and for a JSON grid it
 * converts the numeric or categorical cells directly. Numeric frames keep their section's cell
 * type (f16, f32, i16 or f64), and cells that cannot be read or are marked invalid take that
 * type's missing value. Categorical cells pass through categorical_tile_from_frame, which turns a
 * tile whose used labels all read as numbers into an f32 tile. Any tile with no present value
 * becomes EmptyTile, keeping its declared shape.
 */
#include "area_grid/area_grid_tile.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <algorithm>
#include <cstring>

#include "binary_frame/frame_reader.h"
#include "binary_result/numeric_arrays.h"
#include "binary_result/result_error.h"
#include "core/half_float.h"
#include "text/white_space.h"

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

float widen_half(std::uint16_t bits) {
  return half_float_hardware() ? f16_to_f32(bits) : f16_to_f32_soft(bits);
}

}  // namespace

// Reads one optional sign by hand, then the rest with from_chars. Example: " -2.5 " trims to
// "-2.5", the sign is removed, from_chars reads 2.5, and the result is -2.5. "+-3" gives NaN
// because a second sign remains after the first is removed.
double label_number(const std::string& label) {
  std::string_view s = text::trim_white_space(label);
  if (s.empty()) return 0.0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes its own minus sign and "nan(...)" payloads; neither is a label number.
  if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos) {
    return kNaN;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Any trailing text, as in "3kg", makes the whole label unreadable; "inf" and "infinity" are
  // accepted by from_chars and read as infinity.
  if (end != s.data() + s.size()) return kNaN;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like the standard decimal reading.
    bool tiny = false;
    // Only the character right after the first 'e' or 'E' decides the direction: "1e-400" reads
    // 0.0 and "1e400" reads infinity, and the sign taken earlier is then applied to either.
    const auto e = s.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') tiny = true;
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return kNaN;
  }
  return negative ? -v : v;
}

double area_tile_value_at(const AreaTile& tile, std::size_t i) {
  // The index follows AreaTile's alternative order as the casts show: 0 f16, 1 f32, 2 i16, 3 f64;
  // any other alternative, such as a categorical or empty tile, reads NaN. at() throws
  // std::out_of_range for an index past the tile.
  switch (tile.index()) {
    case 0: return static_cast<double>(widen_half(std::get<F16Values>(tile).values.at(i)));
    case 1: return static_cast<double>(std::get<F32Values>(tile).values.at(i));
    case 2: {
      const I16Values& t = std::get<I16Values>(tile);
      // Bit i%8 of byte i/8 marks cell i valid; for i = 10 that is bit 2 of byte 1. A valid value
      // of 125 with divisor 10 reads 12.5.
      if (((t.valid.at(i / 8) >> (i % 8)) & 1u) == 0) return kNaN;
      return static_cast<double>(t.values.at(i)) / static_cast<double>(t.divisor);
    }
    case 3: return std::get<F64Values>(tile).values.at(i);
    default: return kNaN;
  }
}

AreaTile categorical_tile_from_frame(std::vector<std::optional<std::uint32_t>> cells,
                                     std::vector<std::string> labels) {
  // Marks only the labels some cell points to, so unused labels never need to be numbers. Example:
  // labels {"1","x","2"} with cells {0,2} leave "x" unused and give the f32 tile [1,2].
  std::vector<std::uint8_t> used(labels.size(), 0);
  bool any = false;
  for (auto& cell : cells) {
    if (!cell) continue;
    if (*cell < labels.size() && !labels[*cell].empty()) {
      used[*cell] = 1;
      any = true;
    } else {
      // The cells vector is taken by value and cleaned in place, so whichever tile is returned
      // never indexes past the labels or at an empty label.
      cell.reset();
    }
  }
  if (!any) return EmptyTile{};
  std::vector<double> numbers(labels.size(), kNaN);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (!used[k]) continue;
    numbers[k] = label_number(labels[k]);
    // The first used label that does not read as a number returns the categorical tile with the
    // full label list and the cleaned cells.
    if (std::isnan(numbers[k])) return CategoricalTile{std::move(cells), std::move(labels)};
  }
  F32Values out;
  // Cells without an index stay NaN in the f32 tile.
  out.values.resize(cells.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) out.values[i] = static_cast<float>(numbers[*cells[i]]);
  }
  return out;
}

// Appends without looking for an earlier tile at the same row and column.
void hold_tile(std::vector<HeldTile>& held, HeldTile tile) { held.push_back(std::move(tile)); }

}  // namespace om

namespace om {
namespace {

// The cap on rows × cols for each tile; the shape checks below divide by cols rather than
// multiply, so the product cannot overflow.
constexpr std::uint64_t kTileMaxCells = 16777216;
constexpr binary_frame::FrameLimits kTileFrameLimits{268435456, 16777217, 4194304, 64, 32};

bool bit_set(std::span<const std::uint8_t> bits, std::uint64_t i) {
  // A bit past the end of the bitmap reads as clear, so a short bitmap leaves the trailing cells
  // missing.
  return i / 8 < bits.size() && ((bits[i / 8] >> (i % 8)) & 1u) != 0;
}

template <class T>
T load_le(const std::uint8_t* p) {
  T v;
  // memcpy lets p point at any byte, with no alignment needed.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// A value section's cells in their own type, copied as they are: the first `readable` from
// `src`, the rest `missing`.
template <class T>
std::vector<T> copy_cells(const std::uint8_t* src, std::size_t readable, std::size_t n, T missing) {
  // readable must not exceed n; callers take it as the minimum of n and what the byte section
  // holds. Example: n = 6 and readable = 4 copy four cells and set cells 4 and 5 to missing.
  std::vector<T> out(n);
  if (readable > 0) std::memcpy(out.data(), src, readable * sizeof(T));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(readable), out.end(), missing);
  return out;
}

// Cells below `readable` whose validity bit is clear, or that lie beyond the bitmap, become
// `missing`; a bitmap byte with every bit set is passed over whole.
template <class T>
void blank_invalid(std::vector<T>& cells, std::span<const std::uint8_t> valid,
                   std::size_t readable, T missing) {
  // covered counts the cells that are both readable and inside the bitmap. Example: readable 20
  // with a 2-byte bitmap gives covered 16, and the fill at the end blanks cells 16 to 19.
  const std::size_t covered = std::min(readable, valid.size() * 8);
  for (std::size_t k = 0; k * 8 < covered; ++k) {
    const unsigned b = valid[k];
    if (b == 0xFF) continue;
    for (std::size_t i = k * 8; i < std::min(covered, k * 8 + 8); ++i) {
      if (((b >> (i % 8)) & 1u) == 0) cells[i] = missing;
    }
  }
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(covered),
            cells.begin() + static_cast<std::ptrdiff_t>(readable), missing);
}

// Whether some cell below `readable` with its validity bit set holds a value.
template <class T, class Holds>
bool any_value(const std::vector<T>& cells, std::span<const std::uint8_t> valid,
               std::size_t readable, Holds&& holds) {
  // Only the first readable cells are looked at, because copy_cells has already set every later
  // cell to missing.
  const std::size_t covered = std::min(readable, valid.size() * 8);
  for (std::size_t k = 0; k * 8 < covered; ++k) {
    const unsigned b = valid[k];
    if (b == 0) continue;
    for (std::size_t i = k * 8; i < std::min(covered, k * 8 + 8); ++i) {
      if (((b >> (i % 8)) & 1u) != 0 && holds(cells[i])) return true;
    }
  }
  return false;
}

// A float-kind tile (its missing cell `missing`), or empty when no present cell holds a value.
template <class Values, class T, class Holds>
DecodedAreaTile float_tile(const std::uint8_t* src, std::span<const std::uint8_t> valid,
                           std::size_t readable, std::uint64_t rows, std::uint64_t cols,
                           T missing, Holds&& holds) {
  // rows × cols fits size_t here because the caller has already bounded it by kTileMaxCells.
  Values t{copy_cells<T>(src, readable, static_cast<std::size_t>(rows * cols), missing)};
  blank_invalid(t.values, valid, readable, missing);
  if (!any_value(t.values, valid, readable, holds)) return {EmptyTile{}, rows, cols};
  return {std::move(t), rows, cols};
}

Result<DecodedAreaTile, std::string> numeric_frame_tile(const binary_frame::OmbfFrame& f) {
  auto decoded = result::decode_numeric_grid(f, kTileMaxCells);
  if (!decoded) return fail(decoded.error().message());
  const result::NumericGrid& grid = decoded.value();
  const std::uint64_t rows = grid.metadata.shape[0];
  const std::uint64_t cols = grid.metadata.shape[1];
  // rows > max / cols means rows × cols exceeds the cap; with cols = 4096 at most 4096 rows pass.
  if (cols != 0 && rows > kTileMaxCells / cols) {
    return fail(ResultError::shape_bound().message());
  }
  const std::size_t n = rows * cols;
  const binary_frame::FrameSection& values = grid.values;
  const std::span<const std::uint8_t> valid = grid.validity.bytes;
  const std::uint64_t width = binary_frame::dtype_width(values.dtype);
  // The number of whole cells the value bytes hold, capped at n. Example: n = 100 with 4-byte
  // cells and 250 bytes gives 62 readable cells; a zero width reads none.
  const std::size_t readable =
      width == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, values.bytes.size() / width));
  const std::uint8_t* src = values.bytes.data();
  switch (values.dtype) {
    case binary_frame::SectionDtype::F16:
      // The f16 branch compares raw bit patterns and never widens the cells it tests.
      return float_tile<F16Values>(src, valid, readable, rows, cols, std::uint16_t{0x7E00},
                                   [](std::uint16_t h) { return (h & 0x7FFF) <= 0x7C00; });
    case binary_frame::SectionDtype::F32:
      return float_tile<F32Values>(src, valid, readable, rows, cols,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   [](float v) { return !std::isnan(v); });
    case binary_frame::SectionDtype::I16: {
      // Values are kept whatever their bit; the bits are the section's, up to `readable`.
      I16Values t{copy_cells<std::int16_t>(src, readable, n, 0),
                  std::vector<std::uint8_t>((n + 7) / 8, 0),
                  std::max<std::uint32_t>(grid.metadata.value_divisor.value_or(1), 1)};
      // Copies only the bitmap bytes that cover readable cells, then clears the bits at or above
      // readable in the last partial byte. Example: readable 10 gives 2 bytes, and byte 1 is
      // masked with 3, keeping cells 8 and 9.
      const std::size_t bytes = std::min(valid.size(), (readable + 7) / 8);
      if (bytes > 0) std::memcpy(t.valid.data(), valid.data(), bytes);
      if (readable % 8 != 0 && readable / 8 < bytes) {
        t.valid[readable / 8] &= static_cast<std::uint8_t>((1u << (readable % 8)) - 1);
      }
      // One set bit is enough to keep the tile, even if every valid value is 0.
      const bool any = std::any_of(t.valid.begin(), t.valid.end(), [](std::uint8_t b) { return b != 0; });
      if (!any) return DecodedAreaTile{EmptyTile{}, rows, cols};
      return DecodedAreaTile{std::move(t), rows, cols};
    }
    default:
      // Only f64 is left once the grid decoded; any other dtype would read as no values at all.
      return float_tile<F64Values>(src, valid, values.dtype == binary_frame::SectionDtype::F64 ? readable : 0,
                                   rows, cols, kNaN, [](double v) { return !std::isnan(v); });
  }
}

Result<DecodedAreaTile, std::string> categorical_frame_tile(const binary_frame::OmbfFrame& f) {
  const auto pair = binary_frame::grid_frame_sections(f);
  // A categorical frame must carry both a code section and a validity section.
  if (!pair) return fail(ResultError::contract_mismatch().message());
  const auto& [codes, valid] = *pair;
  auto decoded = result::decode_categorical_grid(f.metadata, codes, valid, kTileMaxCells);
  if (!decoded) return fail(decoded.error().message());
  result::CategoricalGridMetadata& grid = decoded.value();
  const std::uint64_t rows = grid.shape[0];
  const std::uint64_t cols = grid.shape[1];
  if (cols != 0 && rows > kTileMaxCells / cols) {
    return fail(ResultError::shape_bound().message());
  }
  const std::size_t n = rows * cols;
  const std::uint64_t width = binary_frame::dtype_width(codes.dtype);
  std::vector<std::optional<std::uint32_t>> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A cell stays missing when its validity bit is clear, the code width is 0, or the code bytes
    // end before it.
    if (!bit_set(valid.bytes, i) || width == 0 || (i + 1) * width > codes.bytes.size()) continue;
    const std::uint8_t* p = codes.bytes.data() + i * width;
    switch (width) {
      case 1: cells[i] = p[0]; break;
      case 2: cells[i] = load_le<std::uint16_t>(p); break;
      default: cells[i] = load_le<std::uint32_t>(p); break;  // an 8-byte code: its low half
    }
  }
  // The label dictionary is moved out of the decoded metadata; unchecked indices are dropped in
  // categorical_tile_from_frame.
  return DecodedAreaTile{categorical_tile_from_frame(std::move(cells), std::move(grid.dictionary)),
                         rows, cols};
}

}  // namespace

Result<DecodedAreaTile, std::string> decode_area_tile(std::span<const std::uint8_t> archive) {
  auto opened = decode_area_result_archive(archive);
  if (!opened) return fail(opened.error().message());
  if (auto* doc = std::get_if<OmbfDocument>(&opened.value())) {
    // Only the binary document content is parsed as a frame, under the fixed tile limits.
    auto parsed = binary_frame::parse_frame(doc->content.span(), kTileFrameLimits);
    if (!parsed) return fail(ResultError::frame(std::move(parsed).error()).message());
    const binary_frame::OmbfFrame& f = parsed.value();
    switch (f.family) {
      case binary_frame::FrameFamily::NumericGrid: return numeric_frame_tile(f);
      case binary_frame::FrameFamily::CategoricalGrid: return categorical_frame_tile(f);
      default: return fail(ResultError::family_mismatch().message());
    }
  }
  // Anything that is not a binary document is a JSON grid, with numeric or categorical cells.
  AreaJsonGrid& grid = std::get<AreaJsonGrid>(opened.value());
  if (auto* numeric = std::get_if<NumericCells>(&grid.cells)) {
    const bool any = std::any_of(numeric->values.begin(), numeric->values.end(),
                                 [](double v) { return !std::isnan(v); });
    // A numeric JSON grid whose cells are all NaN becomes an empty tile.
    if (!any) return DecodedAreaTile{EmptyTile{}, grid.rows, grid.cols};
    return DecodedAreaTile{F64Values{std::move(numeric->values)}, grid.rows, grid.cols};
  }
  auto& cat = std::get<CategoricalCells>(grid.cells);
  std::vector<std::optional<std::uint32_t>> cells(cat.indices.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The kMissingLabel sentinel leaves the cell empty; other indices are still checked against
    // the labels in categorical_tile_from_frame.
    if (cat.indices[i] != kMissingLabel) cells[i] = cat.indices[i];
  }
  return DecodedAreaTile{categorical_tile_from_frame(std::move(cells), std::move(cat.labels)),
                         grid.rows, grid.cols};
}

}  // namespace om
