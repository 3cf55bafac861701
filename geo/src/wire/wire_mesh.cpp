#include "wire/wire_mesh.h"

#include "errors/wire_error.h"
#include "wire/mesh_blobs.h"
#include "wire/wire_index.h"

namespace om::wire {
namespace {

constexpr std::string_view kMissingCoordinates = "missing coordinates / coordinates_bin";
constexpr std::string_view kMissingIndices = "missing indices / indices_bin";
constexpr std::string_view kNonNumeric = "non-numeric coordinate";
constexpr std::string_view kCoordinatesLength = "coordinates length not a multiple of 3";
constexpr std::string_view kIndicesLength = "indices length not a multiple of 3";

Result<std::vector<double>, std::string> read_coordinates(json::Value mesh) {
  if (const auto bin = mesh.find("coordinates_bin"); bin && bin->is_string()) {
    auto lanes = unpack_coordinates_f32(bin->as_string(), BinEncoding::Raw);
    if (!lanes) return fail(lanes.error().message());
    if (lanes.value().size() % 3 != 0) return fail(std::string(kCoordinatesLength));
    return std::vector<double>(lanes.value().begin(), lanes.value().end());
  }
  const auto array = mesh.find("coordinates");
  if (!array || !array->is_array()) return fail(std::string(kMissingCoordinates));
  std::vector<double> values;
  values.reserve(array->size());
  for (const json::Value v : array->elements()) {
    if (!v.is_number()) return fail(std::string(kNonNumeric));
    values.push_back(v.to_f64());
  }
  if (values.size() % 3 != 0) return fail(std::string(kCoordinatesLength));
  // The binary32 rounding a blob would have applied (beyond its range: an infinity).
  for (double& v : values) v = static_cast<double>(static_cast<float>(v));
  return values;
}

Result<std::vector<std::uint32_t>, std::string> read_indices(json::Value mesh) {
  if (const auto bin = mesh.find("indices_bin"); bin && bin->is_string()) {
    auto lanes = unpack_indices_i32(bin->as_string());
    if (!lanes) return fail(lanes.error().message());
    return std::vector<std::uint32_t>(lanes.value().begin(), lanes.value().end());
  }
  const auto array = mesh.find("indices");
  if (!array || !array->is_array()) return fail(std::string(kMissingIndices));
  auto indices = indices_from_json(*array);
  if (!indices) return fail(wire_index_error_text(indices.error()));
  return std::move(indices).value();
}

}  // namespace

Result<WireMesh, std::string> read_mesh_json(json::Value value) {
  if (!value.is_object()) return fail(std::string(kMissingCoordinates));
  auto coordinates = read_coordinates(value);
  if (!coordinates) return fail(std::move(coordinates).error());
  auto indices = read_indices(value);
  if (!indices) return fail(std::move(indices).error());
  const std::vector<double>& c = coordinates.value();
  const std::vector<std::uint32_t>& i = indices.value();
  if (i.size() % 3 != 0) return fail(std::string(kIndicesLength));

  WireMesh mesh;
  const std::uint64_t vertices = c.size() / 3;
  for (const std::uint32_t index : i) {
    if (index >= vertices) return fail(WireError::index_out_of_range(index, vertices).message());
  }
  mesh.positions.reserve(vertices);
  for (std::size_t v = 0; v < vertices; ++v) mesh.positions.push_back({c[3 * v], c[3 * v + 1], c[3 * v + 2]});
  mesh.triangles.reserve(i.size() / 3);
  for (std::size_t t = 0; t < i.size() / 3; ++t) mesh.triangles.push_back({i[3 * t], i[3 * t + 1], i[3 * t + 2]});
  return mesh;
}

}  // namespace om::wire
