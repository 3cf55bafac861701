// Mesh cleaning on arbitrary meshes. Byte 0 picks the coordinate form, byte 1 the vertex count;
// the rest are coordinates, then corners (some out of range on purpose). Checks the output's
// invariants, that f32 and f64 decide alike on values both represent exactly, that a second
// cleaning finds nothing left to weld or remove, the solid variant under both switches, and the
// batch driver (offsets cut from the same bytes, possibly malformed) serially and in parallel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "core/parallel.h"
#include "fuzz_check.h"
#include "mesh/mesh_clean.h"
#include "mesh/mesh_clean_batch.h"
#include "mesh/solid_clean.h"

namespace {

using om::fuzz::require;

using om::mesh::CleanedMesh;
using om::mesh::CleanReport;

template <class T>
void check_cleaned(const CleanedMesh<T>& out, std::size_t input_vertices, std::span<const T> input) {
  const std::size_t vertices = out.positions ? out.positions->size() / 3 : input_vertices;
  require(out.report.vertices_welded + vertices == input_vertices);
  require(out.faces.size() % 3 == 0);
  for (const std::uint32_t c : out.faces) require(c < vertices);
  const std::size_t faces = out.faces.size() / 3;
  require(out.report.faces_flipped <= faces);
  require(out.report.closed_components + out.report.open_components <= faces);

  const std::span<const T> positions = out.positions ? std::span<const T>(*out.positions) : input;
  const auto second = [&] {
    if constexpr (std::is_same_v<T, float>) {
      return om::mesh::clean_mesh_f32(positions, out.faces);
    } else {
      return om::mesh::clean_mesh_f64(positions, out.faces);
    }
  }();
  require(second.ok());
  const CleanReport& r = second.value().report;
  require(r.vertices_welded == 0 && r.degenerate_faces_removed == 0 && r.duplicate_faces_removed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const bool exact = mode & 1;
  const bool off = mode & 2;
  const bool whole_batch = mode & 4;  // offsets that end where they must
  const std::size_t vertices = data[1] % 64;
  data += 2;
  size -= 2;

  std::vector<double> p64;
  const std::size_t width = exact ? 1 : 8;
  for (std::size_t i = 0; i < 3 * vertices && size >= width; ++i) {
    if (exact) {
      p64.push_back(static_cast<std::int8_t>(data[0]) / 4.0);
    } else {
      double v;
      std::memcpy(&v, data, 8);
      p64.push_back(v);
    }
    data += width;
    size -= width;
  }
  p64.resize(p64.size() / 3 * 3);
  const std::size_t n = p64.size() / 3;
  std::vector<std::uint32_t> faces;
  for (std::size_t i = 0; i + 3 <= size; ++i) faces.push_back(data[i] % static_cast<std::uint32_t>(n + 2));
  faces.resize(faces.size() / 3 * 3);

  const auto r64 = om::mesh::clean_mesh_f64(p64, faces);
  if (r64.ok()) check_cleaned<double>(r64.value(), n, p64);
  if (exact) {
    const std::vector<float> p32(p64.begin(), p64.end());
    const auto r32 = om::mesh::clean_mesh_f32(p32, faces);
    require(r32.ok() == r64.ok());
    if (r32.ok()) {
      check_cleaned<float>(r32.value(), n, p32);
      require(r32.value().faces == r64.value().faces && r32.value().report == r64.value().report);
    } else {
      require(r32.error().message() == r64.error().message());
    }
  }

  {
    // Entities cut at vertex and face positions taken from the corner bytes.
    std::vector<std::uint32_t> vert = {0}, face = {0};
    for (std::size_t i = 0; i + 1 < faces.size() && vert.size() < 6; i += 2) {
      vert.push_back(std::min<std::uint32_t>(vert.back() + faces[i] % 5, static_cast<std::uint32_t>(n)));
      face.push_back(std::min<std::uint32_t>(face.back() + faces[i + 1] % 4, static_cast<std::uint32_t>(faces.size() / 3)));
    }
    if (whole_batch) {
      vert.back() = static_cast<std::uint32_t>(n);
      face.back() = static_cast<std::uint32_t>(faces.size() / 3);
    }
    const auto serial = om::mesh::clean_batch_f64(p64, vert, faces, face, om::ExecutionPolicy::Sequential);
    const auto parallel = om::mesh::clean_batch_f64(p64, vert, faces, face, om::ExecutionPolicy::Parallel);
    require(serial.ok() == parallel.ok());
    if (serial.ok()) {
      const auto& a = serial.value();
      const auto& b = parallel.value();
      require(a.positions == b.positions && a.faces == b.faces && a.vert_offsets == b.vert_offsets &&
              a.face_offsets == b.face_offsets && a.reports == b.reports);
      require(a.vert_offsets.size() == vert.size() && a.vert_offsets.back() * 3 == a.positions.size() &&
              a.face_offsets.back() * 3 == a.faces.size());
    } else {
      require(serial.error().message() == parallel.error().message());
    }
  }

  if (om::mesh::check_solid_tile_local("s", p64, faces).ok()) {
    const auto solid = om::mesh::clean_solid("s", p64, faces, off);
    if (solid.ok() && solid.value()) {
      const auto& s = *solid.value();
      require(s.entity_hash.size() == 64);
      for (const std::uint32_t c : s.faces) require(c < s.positions.size() / 3);
      if (off) {  // vertices and faces stay; only closed components may be re-wound
        require(s.positions == p64 && s.faces.size() == faces.size());
        for (std::size_t i = 0; i < faces.size(); i += 3) {
          require(s.faces[i] == faces[i] && ((s.faces[i + 1] == faces[i + 1] && s.faces[i + 2] == faces[i + 2]) ||
                                             (s.faces[i + 1] == faces[i + 2] && s.faces[i + 2] == faces[i + 1])));
        }
      }
    }
  }
  return 0;
}
