// The tile merges on arbitrary tile documents: the first bytes pick the merge, the tile grid,
// the tiling (N ≤ 8) and the direction; the rest is the tiles' JSON text. Every call must refuse
// cleanly or return a grid record whose data decodes to exactly rows × cols values; the blend
// and the argmax must agree on which cells hold a value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "tiling/grid.h"
#include "tiling/tile_merge.h"

namespace {

using om::tiling::TileMerge;

std::vector<float> record_values(const std::string& record, std::uint64_t& rows,
                                 std::uint64_t& cols) {
  auto doc = om::json::parse(record);
  if (!doc) std::abort();
  const auto root = doc.value().root();
  rows = root.find("rows")->as_u64();
  cols = root.find("cols")->as_u64();
  auto values = om::tiling::decode_grid_bin(root.find("data_bin")->as_string(), rows, cols);
  if (!values) std::abort();
  return std::move(values).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint64_t num_rows = data[1] % 4;
  const std::uint64_t num_cols = data[2] % 4;
  const std::uint64_t n = 1 + data[3] % 8;
  const std::uint64_t s = 1 + data[4] % n;
  const double theta = (data[5] == 255) ? NAN : data[5] * 1.5;
  // Blocks of one cell are slow under the sanitizers: only small canvases try them.
  std::uint64_t block = data[6] % 41;
  if (block < 2 && num_rows * num_cols * s * s > 36) block += 4;
  const std::string config = "{\"inference_size_m\":1,\"inference_size_cells\":" +
                             std::to_string(n) + ",\"context_size_m\":1,\"step_m\":1," +
                             "\"step_cells\":" + std::to_string(s) + ",\"cell_size_m\":1}";
  const std::string_view tiles(reinterpret_cast<const char*>(data + 7), size - 7);

  om::tiling::TileMergeRequest request{TileMerge::CentreCrop, tiles, num_rows, num_cols,
                                       config, theta, block};
  switch (data[0] % 3) {
    case 0: {
      auto r = om::tiling::merge_tile_document(request);
      if (r) {
        std::uint64_t rows = 0, cols = 0;
        if (record_values(r.value(), rows, cols).size() != num_rows * s * num_cols * s) {
          std::abort();
        }
      }
      break;
    }
    default: {
      request.merge = TileMerge::DirectionalArgmax;
      auto sharp = om::tiling::merge_tile_document(request);
      request.merge = TileMerge::SmartBlend;
      auto blended = om::tiling::merge_tile_document(request);
      if (sharp.ok() != blended.ok()) std::abort();
      if (!sharp) {
        if (sharp.error() != blended.error()) std::abort();
        break;
      }
      std::uint64_t rows = 0, cols = 0;
      const auto a = record_values(sharp.value(), rows, cols);
      const auto b = record_values(blended.value(), rows, cols);
      if (a.size() != b.size() || a.size() != rows * cols) std::abort();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) std::abort();
      }
      break;
    }
  }
  return 0;
}
