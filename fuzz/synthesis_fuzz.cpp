// Sensor synthesis on small meshes. Byte 0 picks the switches (mode, partial cells, cell
// triangles, version, cleaning), byte 1 the grid and the cap, byte 2 the vertex count; then
// coordinates (signed bytes in quarter metres), then corners (some out of range on purpose),
// split into up to three entities. Checks that a synthesis is refused only with the scene's own
// texts, that every cell index points at a sensor, that sensors and fractions are finite and in
// range, that the text reads back as JSON, that one thread gives the same bytes as many, and that
// counting retains as many sensors as a synthesis that coarsens nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/parallel.h"
#include "fuzz_check.h"
#include "json/json_reader.h"
#include "synthesis/sensor_count.h"
#include "synthesis/synthesis_output.h"
#include "synthesis/synthesis_text.h"

namespace {

using om::fuzz::require;
namespace syn = om::synthesis;

std::vector<syn::ParsedEntity> entities_of(const std::uint8_t* data, std::size_t size) {
  const std::size_t vertices = data[2] % 24;
  std::size_t at = 3;
  om::wire::WireMesh mesh;
  for (std::size_t v = 0; v < vertices && at + 3 <= size; ++v, at += 3) {
    mesh.positions.push_back({static_cast<std::int8_t>(data[at]) / 4.0, static_cast<std::int8_t>(data[at + 1]) / 4.0,
                              static_cast<std::int8_t>(data[at + 2]) / 4.0});
  }
  std::vector<std::array<std::uint32_t, 3>> triangles;
  for (; at + 3 <= size && triangles.size() < 40; at += 3) {
    triangles.push_back({data[at] % 26u, data[at + 1] % 26u, data[at + 2] % 26u});
  }
  // Up to three entities over the same positions: triangle k goes to entity k % parts.
  const std::size_t parts = 1 + data[0] % 3;
  std::vector<syn::ParsedEntity> out;
  for (std::size_t p = 0; p < parts; ++p) {
    om::wire::WireMesh m;
    m.positions = mesh.positions;
    bool ok = true;
    for (std::size_t k = p; k < triangles.size(); k += parts) {
      for (const std::uint32_t c : triangles[k]) ok = ok && c < m.positions.size();
      m.triangles.push_back(triangles[k]);
    }
    std::string key = "e";
    key += static_cast<char>('0' + p);
    if (ok) out.push_back({std::move(key), std::move(m)});
    else out.push_back({std::move(key), om::fail(std::string("index out of range"))});
  }
  return out;
}

std::string run(const std::uint8_t* data, std::size_t size, const om::surfgrid::SurfgridParams& p,
                std::string& refusal) {
  auto scene = syn::collect_parsed_solids(entities_of(data, size), p.mesh_cleaning);
  if (!scene) {
    refusal = scene.error().message();
    require(scene.error().kind == om::SurfgridError::Kind::MeshFailed);
    return {};
  }
  auto synthesis = syn::synthesize_scene(std::move(scene).value(), nullptr, p);
  if (!synthesis) {
    refusal = synthesis.error().message();
    require(refusal == syn::synthesis_text(syn::SynthesisText::NoSurfaces));
    return {};
  }
  const syn::ShapedSynthesis shaped =
      syn::shape_synthesis_output(std::move(synthesis).value(), p.partial_cells, p.emit_cell_tris);
  const std::size_t n = shaped.points.size();
  require(n > 0 && shaped.normals.size() == n);
  for (const auto& q : shaped.points) {
    for (const double x : q) require(std::isfinite(x));
  }
  if (shaped.cell_area) {
    require(shaped.cell_area->size() == n);
    for (const float a : *shaped.cell_area) require(a >= 0 && a <= 1);  // a tiny fraction may round to 0
  }
  if (shaped.cell_tris && p.partial_cells) require(shaped.cell_tris->size() == n);
  std::vector<std::uint8_t> seen(n, 0);
  for (const syn::SurfaceFrame& f : shaped.frames) {
    require(f.cells.size() == std::uint64_t{f.nu} * f.nv);
    for (const std::uint32_t c : f.cells) {
      if (c == syn::kNoSensor) continue;
      require(c < n && !seen[c]);
      seen[c] = 1;
    }
  }
  for (const std::uint8_t s : seen) require(s == 1);
  std::string text = syn::legacy_synthesis_json(shaped, false);
  require(om::json::parse(text, {.max_depth = 8}).ok());
  return text;
}

// The count without a budget against the sensors of the same scene synthesized without a cap.
void check_count(const std::uint8_t* data, std::size_t size, om::surfgrid::SurfgridParams p) {
  p.max_sensors = 4294967295u;
  auto scene = syn::collect_parsed_solids(entities_of(data, size), p.mesh_cleaning);
  if (!scene) return;
  auto count = syn::count_scene_sensors(std::move(scene).value(), nullptr, p, ~std::uint64_t{0});
  require(count.ok());
  auto again = syn::collect_parsed_solids(entities_of(data, size), p.mesh_cleaning);
  auto synthesis = syn::synthesize_scene(std::move(again).value(), nullptr, p);
  require(count.value() == (synthesis ? synthesis.value().points.size() : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  om::surfgrid::SurfgridParams p;
  const std::uint8_t flags = data[0];
  p.mode = static_cast<om::surfgrid::SurfaceMode>((flags >> 2) % 3);
  p.partial_cells = flags & 0x10;
  p.emit_cell_tris = flags & 0x20;
  p.mesh_cleaning = (flags & 0x40) ? om::surfgrid::MeshCleaning::Off : om::surfgrid::MeshCleaning::Auto;
  p.surfgrid_version = 5 + (flags >> 7) + ((data[1] >> 7) & 1);
  p.grid_size = 0.25 * (1 + (data[1] & 7));
  p.offset = 0.1;
  p.min_coverage = (data[1] & 8) ? -0.5 : 0.05;  // a negative one must not place empty cells
  p.max_sensors = (data[1] >> 4) & 7;            // small caps make every building coarsen

  std::string refusal_many, refusal_one;
  const std::string many = run(data, size, p, refusal_many);
  std::string one;
  {
    om::ThreadLimit limit(1);
    one = run(data, size, p, refusal_one);
  }
  require(one == many && refusal_one == refusal_many);
  check_count(data, size, p);
  return 0;
}
