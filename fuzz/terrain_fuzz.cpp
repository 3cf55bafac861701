// The terrain readers on arbitrary bytes. The first byte picks: a ground-geometry document
// (validation, preparation and slicing for a few tiles), a slice request (tile list and solid
// boxes), or a height sampler over raw lanes. Invariants beside "no crash": every sliced entry's
// indices address its own vertices, and the sampler answers the same bits whatever its listing
// budget (the side list merged in triangle order equals full listing).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "terrain/terrain_mesh.h"
#include "terrain/terrain_sampler.h"
#include "terrain/terrain_slicer.h"
#include "terrain/tile_terrain.h"

namespace {

using om::fuzz::require;
namespace terrain = om::terrain;

// Text that is not JSON ends the case. The validation verdict is dropped and preparation runs
// anyway, so slicing must still succeed on whatever it prepared.
void document(std::string_view text) {
  auto doc = om::json::parse(text);
  if (!doc.ok()) return;
  (void)terrain::validate_terrain_meshes(doc.value().root());
  const auto meshes = terrain::prepare_terrain_meshes(doc.value().root());
  const std::vector<om::tiling::Tile> tiles = {{0, 0, "a"}, {0, 1, "b"}, {1, 0, "c"}};
  const std::vector<std::optional<terrain::PlanBox>> solids = {std::nullopt, terrain::PlanBox{0, 0, 900, 90},
                                                              std::nullopt};
  constexpr om::tiling::TilingConfig config{512.0, 512, 768.0, 512.0, 512, 1.0};
  auto cut = terrain::prepare_tile_terrain(meshes, tiles, config, solids, 5.0, terrain::SiteOrigin{8.5, 47.3});
  require(cut.ok());
  for (const auto& tile : cut.value().tiles) {
    for (const auto& e : tile) {
      // Coordinates hold three doubles per vertex, so 9 coordinates allow indices 0 to 2 only.
      for (const std::uint32_t i : e.indices) require(i < e.coordinates.size() / 3);
    }
  }
  (void)terrain::encode_slice(cut.value());
}

void request(std::string_view text) {
  const std::size_t cut = text.find('\n');
  const std::string_view tiles = text.substr(0, cut);
  // With no newline the whole text is the tile list and the solids default to an empty array.
  const std::string_view solids = cut == std::string_view::npos ? "[]" : text.substr(cut + 1);
  (void)terrain::read_slice_request(tiles, solids, 512.0, 768.0, 256.0);
}

void sampler(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // Byte 0 is a vertex count of 24 bytes each, capped at the input: byte 0 = 2 gives 48 bytes, 6
  // doubles. A short tail leaves the last double's missing bytes zero.
  const std::size_t coordinate_bytes = std::min<std::size_t>(size, std::size_t{data[0]} * 8 * 3);
  std::vector<double> coords(coordinate_bytes / 24 * 3);
  if (!coords.empty()) std::memcpy(coords.data(), data + 1, std::min(coords.size() * 8, size - 1));
  // Each full 12 bytes left over after the coordinates adds one triangle: 25 bytes give 6 indices.
  const std::size_t rest = size - 1 - std::min(coords.size() * 8, size - 1);
  std::vector<std::uint32_t> indices(rest / 12 * 3);
  const std::size_t v = coords.size() / 3;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    // Indices come from the input read backwards, reduced modulo the vertex count, or 0 when there
    // are no vertices.
    indices[k] = v ? data[size - 1 - k] % v : 0;
  }
  for (double& c : coords) {
    // A non-finite value becomes 1.0; a finite one beyond 1e6 keeps only its remainder modulo
    // 1000, so 2000005 becomes 5.
    if (!std::isfinite(c) || std::abs(c) > 1e6) c = std::fmod(std::isfinite(c) ? c : 1.0, 1000.0);
  }
  // The three builds differ only in their last argument, and all must succeed or fail together.
  const auto full = terrain::TerrainSampler::build(coords, indices);
  const auto side = terrain::TerrainSampler::build(coords, indices, 0);
  const auto some = terrain::TerrainSampler::build(coords, indices, 3);
  require(full.has_value() == side.has_value() && full.has_value() == some.has_value());
  if (!full) return;
  for (std::size_t k = 0; k + 1 < coords.size(); k += 3) {
    // Each vertex is probed exactly, 0.37 away, and a hair across, to land on and near triangle
    // edges.
    for (const double dx : {0.0, 0.37, -1e-12}) {
      const double x = coords[k] + dx, y = coords[k + 1] - dx;
      const auto a = full->height(x, y), b = side->height(x, y), c = some->height(x, y);
      const auto same = [](std::optional<double> p, std::optional<double> q) {
        if (p.has_value() != q.has_value()) return false;
        // Compared by bits, so 0.0 and -0.0 differ while any two NaNs match.
        return !p || std::memcmp(&*p, &*q, sizeof(double)) == 0 || (std::isnan(*p) && std::isnan(*q));
      };
      require(same(a, b) && same(a, c));
      const auto ca = full->ceiling(x, y), cb = side->ceiling(x, y);
      // Ceilings are compared only between the full and side builds, by plain equality.
      require(ca.has_value() == cb.has_value() && (!ca || *ca == *cb));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Byte 0 modulo 3 picks the reader; the sampler gets its own byte 0 from input byte 1.
  switch (data[0] % 3) {
    case 0: document(text); break;
    case 1: request(text); break;
    default: sampler(data + 1, size - 1); break;
  }
  return 0;
}
