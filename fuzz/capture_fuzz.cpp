// The capture document reader and the capture terrain on arbitrary bytes. The first byte picks:
// a whole capture (read, each building mesh checked, and its ground text turned into both
// terrains), or a ground-geometry document alone. Invariants beside "no crash": a capture that
// reads has a ground text that starts at '{' and ends at '}'; a syntax error comes before every
// check and is worded as the plain reader words it; a document the plain reader refuses reads as
// a capture only when the fault is in the ground it keeps, which the terrain's reading then
// refuses; every checked mesh's corners address its own points; and a merged terrain's indices
// address its own vertices.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_document.h"
#include "capture/capture_terrain.h"
#include "fuzz_check.h"
#include "json/json_reader.h"

namespace {

using om::fuzz::require;
namespace capture = om::capture;

void check_terrain(const om::Result<std::optional<capture::TerrainMesh>, std::string>& t) {
  if (!t || !t.value()) return;
  const capture::TerrainMesh& m = *t.value();
  require(m.coordinates.size() % 3 == 0 && m.indices.size() % 3 == 0);
  for (const std::uint32_t i : m.indices) require(i < m.coordinates.size() / 3);
}

void terrains(std::string_view ground) {
  auto doc = om::json::parse(ground);
  if (!doc) return;
  const om::json::Value root = doc.value().root();
  if (!root.is_object()) return;
  check_terrain(capture::capture_terrain(root));
  check_terrain(capture::ground_geometry_terrain(root));
}

void whole(std::string_view text) {
  auto read = capture::read_facade_capture(text);
  // A capture reads one level deeper than the reader's default (see the capture reader).
  auto plain = om::json::parse(text, {.max_depth = om::json::kDefaultMaxDepth + 1});
  if (!plain) {
    if (!read) {
      require(read.error() == plain.error().message());
    } else {
      // The ground is read strictly only when a terrain needs it (alone, as the terrain reads it).
      const auto& g = read.value().ground_geometry;
      require(g && !om::json::parse(*g));
    }
    return;
  }
  if (!read) return;
  for (const auto& [id, wire] : read.value().geometries) {
    auto mesh = capture::read_capture_mesh(wire);
    if (!mesh) continue;
    for (const auto& t : mesh.value().triangles) {
      for (const std::uint32_t c : t) require(c < mesh.value().positions.size());
    }
  }
  (void)capture::parse_terrain_alignment(read.value().terrain_alignment);
  if (const auto& g = read.value().ground_geometry) {
    require(g->size() >= 2 && g->front() == '{' && g->back() == '}');
    terrains(*g);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) terrains(text);
  else whole(text);
  return 0;
}
