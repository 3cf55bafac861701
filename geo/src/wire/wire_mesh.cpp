/*
 * Reads one mesh object, taking positions and corners each from a string blob member or else from
 * its array sibling. read_coordinates and read_indices fill a MeshLanes with either decoded blob
 * lanes or vectors. read_mesh_lanes then checks the index count and every index against the vertex
 * count. read_mesh_json widens those lanes into positions and triangles, while mesh_blob_texts
 * returns the two blob strings only when both members are strings.
 */
#include "wire/wire_mesh.h"

#include "errors/wire_error.h"
#include "wire/mesh_blobs.h"
#include "wire/wire_index.h"

namespace om::wire {
namespace {

// The error texts returned to callers as they stand.
constexpr std::string_view kMissingCoordinates = "missing coordinates / coordinates_bin";
constexpr std::string_view kMissingIndices = "missing indices / indices_bin";
constexpr std::string_view kNonNumeric = "non-numeric coordinate";
constexpr std::string_view kCoordinatesLength = "coordinates length not a multiple of 3";
constexpr std::string_view kIndicesLength = "indices length not a multiple of 3";

// A blob member is read when it is a string; otherwise its JSON array sibling is.
std::optional<std::string_view> blob_text(json::Value mesh, std::string_view key) {
  // A blob member that is present but not a string, such as null, is ignored, and the array
  // sibling is read instead.
  if (const auto bin = mesh.find(key); bin && bin->is_string()) return bin->as_string();
  return std::nullopt;
}

Status<std::string> read_coordinates(json::Value mesh, MeshLanes& out) {
  if (const auto bin = blob_text(mesh, "coordinates_bin")) {
    // Only RAW encoding is accepted, and the decoded values are not checked, so a NaN lane is
    // kept.
    auto lanes = unpack_coordinates_f32(*bin, BinEncoding::Raw);
    if (!lanes) return fail(lanes.error().message());
    // Whole triples are required; for example, 4 lanes are refused.
    if (lanes.value().size() % 3 != 0) return fail(std::string(kCoordinatesLength));
    out.coordinate_blob = std::move(lanes).value();
    return Ok{};
  }
  const auto array = mesh.find("coordinates");
  if (!array || !array->is_array()) return fail(std::string(kMissingCoordinates));
  std::vector<float>& values = out.coordinate_values;
  values.reserve(array->size());
  for (const json::Value v : array->elements()) {
    if (!v.is_number()) return fail(std::string(kNonNumeric));
    // The binary32 rounding a blob would have applied (beyond its range: an infinity).
    values.push_back(static_cast<float>(v.to_f64()));
  }
  // Checked after the loop, so a non-numeric element is reported before a bad length.
  if (values.size() % 3 != 0) return fail(std::string(kCoordinatesLength));
  return Ok{};
}

Status<std::string> read_indices(json::Value mesh, MeshLanes& out) {
  if (const auto bin = blob_text(mesh, "indices_bin")) {
    // The lane count is not checked here; read_mesh_lanes checks it for both sources.
    auto lanes = unpack_indices_i32(*bin);
    if (!lanes) return fail(lanes.error().message());
    out.index_blob = std::move(lanes).value();
    return Ok{};
  }
  const auto array = mesh.find("indices");
  if (!array || !array->is_array()) return fail(std::string(kMissingIndices));
  auto indices = indices_from_json(*array);
  if (!indices) return fail(wire_index_error_text(indices.error()));
  out.index_values = std::move(indices).value();
  return Ok{};
}

}  // namespace

Result<MeshLanes, std::string> read_mesh_lanes(json::Value value) {
  // A non-object value is reported as missing coordinates.
  if (!value.is_object()) return fail(std::string(kMissingCoordinates));
  MeshLanes lanes;
  // Coordinates are read first, so a coordinate error takes precedence over any index error.
  if (auto r = read_coordinates(value, lanes); !r) return fail(std::move(r).error());
  if (auto r = read_indices(value, lanes); !r) return fail(std::move(r).error());
  // An empty blob falls back to the vector, which is then also empty.
  const std::span<const std::uint32_t> i = lanes.indices();
  if (i.size() % 3 != 0) return fail(std::string(kIndicesLength));
  // For example, 9 coordinate lanes give 3 vertices, so index 7 is refused as out of range.
  const std::uint64_t vertices = lanes.coordinates().size() / 3;
  for (const std::uint32_t index : i) {
    if (index >= vertices) return fail(WireError::index_out_of_range(index, vertices).message());
  }
  return lanes;
}

std::optional<MeshBlobTexts> mesh_blob_texts(json::Value value) {
  if (!value.is_object()) return std::nullopt;
  const auto coordinates = blob_text(value, "coordinates_bin");
  const auto indices = blob_text(value, "indices_bin");
  // Both members must be strings; one blob with one array gives nothing.
  if (!coordinates || !indices) return std::nullopt;
  return MeshBlobTexts{*coordinates, *indices};
}

Result<WireMesh, std::string> read_mesh_json(json::Value value) {
  auto read = read_mesh_lanes(value);
  if (!read) return fail(std::move(read).error());
  const std::span<const float> c = read.value().coordinates();
  const std::span<const std::uint32_t> i = read.value().indices();
  WireMesh mesh;
  mesh.positions.reserve(c.size() / 3);
  // Whole triples only, and since read_mesh_lanes checked the lengths, every lane is used; each
  // float widens to double exactly.
  for (std::size_t v = 0; v + 2 < c.size(); v += 3) mesh.positions.push_back({c[v], c[v + 1], c[v + 2]});
  mesh.triangles.reserve(i.size() / 3);
  for (std::size_t t = 0; t + 2 < i.size(); t += 3) mesh.triangles.push_back({i[t], i[t + 1], i[t + 2]});
  return mesh;
}

}  // namespace om::wire
