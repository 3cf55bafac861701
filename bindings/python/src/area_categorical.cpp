// Wrappers of the area categorical normalisation. The JSON arguments are read with the lock
// held; the kernel runs without it, over the cell buffers read in place.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "area_categorical/area_categorical.h"
#include "grid_json/grid_keys.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/json_text.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {
namespace {

namespace ac = area_categorical;
using Legends = std::vector<std::vector<std::string>>;
using LabelTiles = std::vector<ac::LabelTile>;

// Hands the argument to json_typed_arg as one list of label strings per dense tile, naming the
// parameter in any refusal.
Legends legends_json_arg(PyObject* o, std::string_view name) {
  return json_typed_arg<Legends>(o, name);
}
// Hands the argument to json_typed_arg as the label tiles, naming the parameter in any refusal.
LabelTiles label_tiles_json_arg(PyObject* o, std::string_view name) {
  return json_typed_arg<LabelTiles>(o, name);
}

// Positions 0 … n − 1 of the dense and label forms.
std::vector<std::uint32_t> identity_positions(std::size_t n) {
  // Where only one form is given, each tile's source position is its own index: n = 3 gives {0, 1,
  // 2}.
  std::vector<std::uint32_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(i);
  return p;
}

// Checks without the lock, the bytes object made at its final size with it, then filled
// without it again: the values are written once, straight into what the host receives.
Ref normalize(const ac::CategoricalTiles& tiles) {
  // The kernel's check runs before the output bytes exist, so a refused input raises with nothing
  // allocated.
  const auto refusal = without_gil([&] { return ac::check_categorical_tiles(tiles); });
  if (refusal) throw KernelRefusal{refusal->message()};
  // One double per cell of every tile: 4 tiles of 256 cells give 1024 values, 8192 bytes.
  const std::size_t n = static_cast<std::size_t>(tiles.tile_count * tiles.tile_cells);
  FreshBytes values = fresh_bytes(n * sizeof(double));
  // The kernel writes native doubles that the host reads as little-endian f64, so any other byte
  // order is refused at compile time.
  static_assert(std::endian::native == std::endian::little, "values are little-endian f64");
  auto legend = without_gil([&] {
    void* at = values.data.data();
    std::size_t room = values.data.size();
    // Because room equals the exact size needed, any shift toward alignment leaves too little
    // space; only a start already aligned for double comes back unchanged and takes the in-place
    // write. An empty result needs no alignment.
    if (n == 0 || std::align(alignof(double), n * sizeof(double), at, room) == values.data.data()) {
      return ac::normalize_categorical_into(tiles, {static_cast<double*>(at), n});
    }
    // An interpreter whose bytes storage is not aligned for doubles: fill aside, copy once.
    std::vector<double> aside(n);
    auto labels = ac::normalize_categorical_into(tiles, aside);
    std::memcpy(values.data.data(), aside.data(), n * sizeof(double));
    return labels;
  });
  // The dict owns the bytes object from here on; the legend becomes a list of str in the kernel's
  // order.
  Ref dict = new_dict();
  dict_set(dict.get(), grid_keys::kValues, std::move(values.object));
  dict_set(dict.get(), grid_keys::kLegend, to_list(legend, [](const std::string& s) { return to_str(s); }));
  return dict;
}

}  // namespace

// The dense form: every tile is u8 indices into its own legend, so the tile count is the legend
// count and the label members stay empty.
OM_FUNCTION_DOC(normalize_area_categorical_dense, "(values, legends_json, tile_cells)",
                "Normalize u8 tile indices through one sorted, observed category mapping.") {
  const Bytes values = args.get<Bytes>("values");
  const auto tile_cells = args.get<std::uint64_t>("tile_cells");
  const Legends legends = legends_json_arg(args.object("legends_json"), "legends_json");
  const auto positions = identity_positions(legends.size());
  // Members in order: dense values, dense legends, dense positions, label tiles, label positions,
  // tile count, cells per tile.
  return normalize({values.span(), legends, positions, {}, {}, legends.size(),
                    tile_cells});
}

// The label form: every tile carries its own labels, so the dense members stay empty.
OM_FUNCTION_DOC(normalize_area_categorical_labels, "(tiles_json, tile_cells)",
                "Normalize JSON category labels through the same canonical mapping.") {
  const auto tile_cells = args.get<std::uint64_t>("tile_cells");
  const LabelTiles tiles = label_tiles_json_arg(args.object("tiles_json"), "tiles_json");
  const auto positions = identity_positions(tiles.size());
  return normalize({{}, {}, {}, tiles, positions, tiles.size(), tile_cells});
}

OM_FUNCTION_DOC(normalize_area_categorical_mixed,
                "(dense_values, dense_legends_json, dense_indices, label_tiles_json, "
                "label_indices, tile_count, tile_cells)",
                "Normalize mixed binary and JSON categorical tiles in source tile order.") {
  const Bytes dense_values = args.get<Bytes>("dense_values");
  const Bytes dense_indices = args.get<Bytes>("dense_indices");
  const Bytes label_indices = args.get<Bytes>("label_indices");
  const auto tile_count = args.get<std::uint64_t>("tile_count");
  const auto tile_cells = args.get<std::uint64_t>("tile_cells");
  const Legends legends =
      legends_json_arg(args.object("dense_legends_json"), "dense_legends_json");
  const LabelTiles tiles = label_tiles_json_arg(args.object("label_tiles_json"), "label_tiles_json");
  using Positions = Result<std::vector<std::uint32_t>, ac::TilePositionsError>;
  // Both index buffers are read without the lock. The label buffer is read only when the dense one
  // succeeded; otherwise the label result repeats the dense error.
  auto [dense_positions, label_positions] = without_gil([&] {
    Positions dense = ac::read_tile_positions(dense_indices.span());
    Positions label = dense ? ac::read_tile_positions(label_indices.span()) : dense;
    return std::pair{std::move(dense), std::move(label)};
  });
  // The dense result is unwrapped first, so a failure in its buffer is the one raised.
  const std::vector<std::uint32_t> dense = unwrap(std::move(dense_positions));
  const std::vector<std::uint32_t> label = unwrap(std::move(label_positions));
  return normalize({dense_values.span(), legends, dense, tiles, label, tile_count, tile_cells});
}

}  // namespace om::py
