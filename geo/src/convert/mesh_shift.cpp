/*
 * Rewrites a JSON mesh list with x and y moved by (destination - origin), and drops packed meshes
 * to grade in place. translate_meshes reads the input twice: a typed skim only to word a non-list
 * refusal, then a full parse it walks, writing each element straight into one output string.
 * drop_to_grade judges the byte length and every offset span before any write. It then copies the
 * values that belong to no mesh, and lets blocks of meshes copy their own stretch and subtract
 * each mesh's lowest z, returning the amounts removed.
 */
#include "convert/mesh_shift.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/compact_writer.h"
#include "json/json_numbers.h"
#include "json/json_reader.h"
#include "json/json_record.h"

namespace om::convert {

Result<std::string, MeshShiftError> translate_meshes(std::string_view meshes_json,
                                                     double origin_x, double origin_y,
                                                     double destination_x, double destination_y) {
  // The typed read words what is not a list of values as the host's reader would ("invalid
  // type: map, expected a sequence"); the full read then judges what it only skimmed.
  if (auto shape = json::read_typed<std::vector<json::Skip>>(meshes_json); !shape) {
    // Only the shape is judged here; any other fault in the text is left to the full parse below.
    return fail(MeshShiftError::not_json(shape.error().message()));
  }
  auto doc = json::parse(meshes_json);
  if (!doc) return fail(MeshShiftError::not_json(doc.error().message()));
  // The typed read has already proved the root is an array, so elements() walks a list.
  const json::Value list = doc.value().root();

  // Only x and y move; for origin (10, 20) and destination (13, 18), dx is 3 and dy is -2, and
  // every z is written back unchanged.
  const double dx = destination_x - origin_x;
  const double dy = destination_y - origin_y;
  constexpr auto kLayout = text::FloatLayout::Canonical;

  std::string out;
  out.reserve(meshes_json.size() + meshes_json.size() / 4 + 2);
  out += '[';
  std::uint64_t i = 0;
  // `i` is both the index in mesh refusals and the test for the separating comma.
  for (const json::Value mesh : list.elements()) {
    std::vector<double> coordinates;
    const bool object = mesh.is_object();
    // A non-object element, or one without "coordinates", gets an empty list. The checks run in
    // order: not an array, then any non-number, then a length such as 7 with 7 % 3 = 1.
    if (object) {
      if (const auto c = mesh.find("coordinates")) {
        if (!c->is_array()) return fail(MeshShiftError::mesh(i, kCoordinatesNotArray));
        auto values = json::json_numbers_to_f64(*c);
        if (!values) return fail(MeshShiftError::mesh(i, kNonNumericCoordinate));
        if (values->size() % 3 != 0) return fail(MeshShiftError::mesh(i, kCoordinatesNotTriples));
        coordinates = std::move(*values);
      }
    }
    // A refusal can come after earlier elements are written; `out` is then dropped with the
    // failure.
    if (i != 0) out += ',';
    out += "{\"mesh_id\":";
    const auto id = object ? mesh.find("mesh_id") : std::nullopt;
    if (id) {
      // The id is copied in compact form whatever its JSON type.
      json::write_compact(*id, out, kLayout);
    } else {
      out += '0';
    }
    out += ",\"coordinates\":[";
    for (std::size_t k = 0; k < coordinates.size(); k += 3) {
      if (k != 0) out += ',';
      // The length was checked to be a multiple of 3, so k + 1 and k + 2 stay in range.
      json::append_compact_double(out, coordinates[k] + dx, kLayout);
      out += ',';
      json::append_compact_double(out, coordinates[k + 1] + dy, kLayout);
      out += ',';
      json::append_compact_double(out, coordinates[k + 2], kLayout);
    }
    out += "],\"indices\":";
    const auto indices = object ? mesh.find("indices") : std::nullopt;
    if (indices) {
      // Indices are copied as they stand, with no check of their type or range.
      json::write_compact(*indices, out, kLayout);
    } else {
      out += "[]";
    }
    out += '}';
    ++i;
  }
  out += ']';
  return out;
}

Status<MeshShiftError> check_whole_f64(std::size_t byte_length) {
  // Eight bytes per double, so 20 bytes leave 4 over and are refused with the length.
  if (byte_length % 8 != 0) return fail(MeshShiftError::not_whole_f64(byte_length));
  return Ok{};
}

Result<std::vector<double>, MeshShiftError> drop_to_grade(
    std::span<const std::uint8_t> coordinates, std::span<const std::uint32_t> offsets,
    std::span<std::uint8_t> out, ExecutionPolicy policy) {
  if (auto whole = check_whole_f64(coordinates.size()); !whole) return fail(whole.error());
  // Only a debug-build check; the length match is the caller's precondition.
  assert(out.size() == coordinates.size());
  const std::uint64_t count = coordinates.size() / 8;
  const std::uint64_t meshes = offsets.empty() ? 0 : offsets.size() - 1;
  // The last offset must equal the value count, and an empty offset list is refused. For 9 values,
  // {0, 9} is one mesh, and {3, 9} is one mesh after three loose values.
  if (offsets.empty() || offsets.back() != count) {
    return fail(MeshShiftError::wire(WireError::group_offsets(meshes, count)));
  }
  for (std::uint64_t m = 0; m < meshes; ++m) {
    const std::uint64_t s = offsets[m], e = offsets[m + 1];
    // Each span must not run backwards and must hold whole triples. With the last offset equal to
    // the count, this makes the offsets non-decreasing and all at most the count.
    if (e < s || e > count) {
      return fail(MeshShiftError::wire(WireError::group_offsets(meshes, count)));
    }
    if ((e - s) % 3 != 0) {
      return fail(MeshShiftError::wire(WireError::coordinates_length(e - s)));
    }
  }

  // Blocks of meshes run on the pool, each copying its own stretch of values and then shifting
  // them while they are still in cache; the values before the first offset are copied apart.
  const std::uint64_t head = meshes == 0 ? count : offsets[0];
  // With no meshes, the single offset equals the count, so the whole buffer is copied here.
  if (head != 0) std::memcpy(out.data(), coordinates.data(), 8 * head);
  // Starts at 0.0 so meshes that are skipped below report nothing removed.
  std::vector<double> removed(meshes, 0.0);
  std::uint8_t* base = out.data();
  // Reads and writes `out`, not `coordinates`, so it must run after its block has copied the
  // mesh's stretch; memcpy handles the unaligned byte buffer.
  auto drop_mesh = [&](std::uint64_t m) {
    const std::uint64_t s = offsets[m], e = offsets[m + 1];
    // NaN fails every comparison, so it never becomes the minimum.
    double t = std::numeric_limits<double>::infinity();
    // z is every third value starting at s + 2.
    for (std::uint64_t k = s + 2; k < e; k += 3) {
      double z;
      std::memcpy(&z, base + 8 * k, 8);
      t = z < t ? z : t;
    }
    // An empty or all-NaN mesh keeps infinity, and a mesh holding -infinity gets a non-finite
    // minimum; both are left as copied, as is one already at 0. For z = 5, 7, NaN, t is 5, giving
    // 0, 2, NaN and removing 5.
    if (!std::isfinite(t) || t == 0.0) return;
    for (std::uint64_t k = s + 2; k < e; k += 3) {
      double z;
      std::memcpy(&z, base + 8 * k, 8);
      z = z - t;
      std::memcpy(base + 8 * k, &z, 8);
    }
    removed[m] = t;
  };
  constexpr std::size_t kMeshesPerBlock = 2048;
  // Rounds up: 5000 meshes make 3 blocks, covering 0-2048, 2048-4096 and 4096-5000.
  const std::size_t blocks = (meshes + kMeshesPerBlock - 1) / kMeshesPerBlock;
  parallel_for(policy, blocks, [&](std::size_t b) {
    const std::uint64_t first = b * kMeshesPerBlock;
    const std::uint64_t end = std::min<std::uint64_t>(meshes, first + kMeshesPerBlock);
    // Offsets are non-decreasing, so the blocks' stretches tile the range from the first offset to
    // the count without overlap. Each byte is written by one block only, and each removed[m] by
    // one mesh.
    const std::uint64_t from = offsets[first], to = offsets[end];
    if (to > from) std::memcpy(base + 8 * from, coordinates.data() + 8 * from, 8 * (to - from));
    for (std::uint64_t m = first; m < end; ++m) drop_mesh(m);
  });
  return removed;
}

}  // namespace om::convert
