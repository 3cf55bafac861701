// The document-based grid path on arbitrary text: the first byte picks the operation, a few
// bytes after it the shape; the rest is the JSON text (two documents split at the first NUL).
// Every call must refuse cleanly or return what it promises: a category map that reads back with
// ordinals 0, 1, …; grid records whose data decodes to rows × cols values; a clip that keeps
// each cell bit for bit or blanks it; normalised values of tile_count × tile_cells.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "area_categorical/area_categorical.h"
#include "fuzz_check.h"
#include "json/json_reader.h"
#include "tiling/categorical.h"
#include "tiling/clip.h"
#include "tiling/grid.h"

namespace {

using om::fuzz::require;

std::vector<float> record_values(const std::string& record, std::uint64_t rows,
                                 std::uint64_t cols) {
  auto doc = om::json::parse(record);
  require(static_cast<bool>(doc));
  const auto root = doc.value().root();
  require(root.find("rows")->as_u64() == rows && root.find("cols")->as_u64() == cols);
  auto values = om::tiling::decode_grid_bin(root.find("data_bin")->as_string(), rows, cols);
  require(static_cast<bool>(values));
  return std::move(values).value();
}

void clip(const std::uint8_t* data, std::string_view ring) {
  const std::uint64_t rows = data[1] % 9;
  const std::uint64_t cols = data[2] % 9;
  const double sizes[] = {1.0, 0.5, -1.0, 0.0, NAN, INFINITY, 3.25, 1e-300};
  const double origins[] = {0.0, -2.5, 1.75, NAN, -INFINITY, 1e300, -0.0, 4.0};
  std::vector<double> cells(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<double>(i) - 3.5;
  const std::string grid = om::tiling::encode_grid_bin(cells);
  auto r = om::tiling::clip_grid_document(grid, rows, cols, ring, origins[data[3] % 8],
                                          origins[data[4] % 8], sizes[data[5] % 8]);
  if (!r) return;
  const auto out = record_values(r.value(), rows, cols);
  for (std::size_t i = 0; i < out.size(); ++i) {
    require(std::bit_cast<std::uint32_t>(out[i]) == 0x7FC00000u ||
            out[i] == static_cast<float>(cells[i]));
  }
}

void normalize(const std::uint8_t* data, std::size_t size) {
  // Dense tiles of the bytes after the header, each legend a few labels picked by the bytes.
  const std::uint64_t tile_cells = data[1] % 5;
  const std::size_t tiles = data[2] % 6;
  const char* names[] = {"", "a", "B", "\xC3\xA9", "10", "9", "a", "ab"};
  std::vector<std::vector<std::string>> legends(tiles);
  for (std::size_t t = 0; t < tiles; ++t) {
    for (std::size_t k = 0; k < (data[3] >> t) % 5; ++k) legends[t].push_back(names[(t + k) % 8]);
  }
  std::vector<std::uint32_t> positions(tiles);
  for (std::size_t t = 0; t < tiles; ++t) positions[t] = static_cast<std::uint32_t>(t ^ (data[4] & 1));
  // Mostly exactly the cells the run needs, so the kernel gets past its length checks.
  const std::size_t have = size - 6;
  const std::size_t want = tiles * tile_cells;
  const std::span<const std::uint8_t> cells(data + 6, (data[5] & 1) || have < want ? have : want);
  auto r = om::area_categorical::normalize_area_categorical(
      {cells, legends, positions, {}, {}, tiles, tile_cells});
  if (!r) return;
  require(r.value().values.size() == tiles * tile_cells);
  for (const double v : r.value().values) {
    require(std::isnan(v) || (v >= 0 && v < static_cast<double>(r.value().legend.size())));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
  const std::size_t nul = text.find('\0');
  const std::string_view first = text.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? "{}" : text.substr(nul + 1);
  switch (data[0] % 6) {
    case 0: {
      auto r = om::tiling::category_map_document(text);
      if (!r) break;
      auto doc = om::json::parse(r.value());
      require(static_cast<bool>(doc) && doc.value().root().is_object());
      double k = 0;
      for (const auto m : doc.value().root().members()) require(m.value.as_f64() == k++);
      break;
    }
    case 1: {
      auto r = om::tiling::categorical_grid_document(first, second);
      if (!r) break;
      auto doc = om::json::parse(r.value());
      require(static_cast<bool>(doc));
      const auto root = doc.value().root();
      record_values(r.value(), root.find("rows")->as_u64(), root.find("cols")->as_u64());
      break;
    }
    case 2: {
      auto r = om::tiling::project_polygon_document(text);
      if (r) require(static_cast<bool>(om::json::parse(r.value())));
      break;
    }
    case 3: {
      const std::string config =
          "{\"inference_size_m\":1,\"inference_size_cells\":2,\"context_size_m\":1,"
          "\"step_m\":" + std::to_string(data[1]) + ",\"step_cells\":1,\"cell_size_m\":1}";
      auto r = om::tiling::grid_bounds_document(text, data[2] % 4, data[3] % 4, config);
      if (r) require(static_cast<bool>(om::json::parse(r.value())));
      break;
    }
    case 4:
      clip(data, text);
      break;
    default:
      normalize(data, size);
      break;
  }
  return 0;
}
