/*
 * Turns a capture's ground-geometry object into one merged terrain mesh by either of two readers,
 * and parses the terrain-alignment word that decides seating. `capture_terrain` checks each member
 * with `read_ground_mesh_value`, which prefers a string `_bin` member and otherwise reads JSON
 * arrays, flat or nested, then checks every index against the vertex count.
 * `ground_geometry_terrain` reads members with the wire mesh reader instead. Both collect all
 * member meshes first and only then build the merge entries from them and hand those to `merge`.
 */
#include "capture/capture_terrain.h"

#include <utility>

#include "bin_encoding/bin_blob.h"
#include "capture/capture_error.h"
#include "core/message.h"
#include "errors/wire_error.h"
#include "surfgrid/terrain_entry.h"
#include "text/utf8.h"
#include "wire/mesh_blobs.h"
#include "wire/wire_index.h"
#include "wire/wire_mesh.h"

namespace om::capture {
namespace {

using K = CaptureError::Kind;

// Words a refusal through CaptureError with no quoted texts; `a` and `b` are the numbers the
// kind's message carries, such as a triangle's position and its size.
std::string text_of(K kind, std::uint64_t a = 0, std::uint64_t b = 0) {
  return CaptureError{kind, {}, {}, a, b}.message();
}

// Appends the member's coordinates to `out`. A string `coordinates_bin` wins over `coordinates`
// and is unpacked as raw binary32 lanes. Otherwise the array is judged flat or nested by its first
// element alone, so [1,2,3,4,5,6] and [[1,2,3],[4,5,6]] give the same six values. Inner arrays may
// have any length, because only the total is checked by the caller, and an empty array adds
// nothing.
Status<std::string> ground_coordinates(json::Value mesh, std::vector<double>& out) {
  if (const auto bin = mesh.find("coordinates_bin"); bin && bin->is_string()) {
    auto lanes = wire::unpack_coordinates_f32(bin->as_string(), wire::BinEncoding::Raw);
    if (!lanes) return fail(lanes.error().message());
    out.assign(lanes.value().begin(), lanes.value().end());
    return Ok{};
  }
  const auto array = mesh.find("coordinates");
  if (!array || !array->is_array()) return fail(text_of(K::GroundMissingCoordinates));
  const auto take = [&](json::Value v) -> Status<std::string> {
    if (!v.is_number()) return fail(std::string(wire::kNonNumeric));
    out.push_back(v.to_f64());
    return Ok{};
  };
  const bool nested = array->size() != 0 && (*array->elements().begin()).is_array();
  for (const json::Value element : array->elements()) {
    if (!nested) {
      if (auto t = take(element); !t) return t;
      continue;
    }
    // Once the first element made the array nested, a bare number later is refused as mixed; in a
    // flat array a later inner array fails `take` as non-numeric instead.
    if (!element.is_array()) return fail(text_of(K::MixedCoordinates));
    for (const json::Value v : element.elements()) {
      if (auto t = take(v); !t) return t;
    }
  }
  return Ok{};
}

// Indices take the same forms as coordinates: a string `indices_bin` as int32 lanes, else a flat
// array read whole by the wire index reader, else an array of triangles, each of which must be an
// array of exactly three.
Status<std::string> ground_indices(json::Value mesh, std::vector<std::uint32_t>& out) {
  if (const auto bin = mesh.find("indices_bin"); bin && bin->is_string()) {
    auto lanes = wire::unpack_indices_i32(bin->as_string());
    if (!lanes) return fail(lanes.error().message());
    out.assign(lanes.value().begin(), lanes.value().end());
    return Ok{};
  }
  const auto array = mesh.find("indices");
  if (!array || !array->is_array()) return fail(text_of(K::GroundMissingIndices));
  const bool nested = array->size() != 0 && (*array->elements().begin()).is_array();
  if (!nested) {
    auto flat = wire::indices_from_json(*array);
    if (!flat) return fail(flat.error().message());
    out = std::move(flat).value();
    return Ok{};
  }
  // Counts the triangles accepted so far, so a refusal names the zero-based position of the bad
  // triangle and, for a wrong arity, its size.
  std::uint64_t k = 0;
  for (const json::Value triangle : array->elements()) {
    if (!triangle.is_array()) return fail(text_of(K::TriangleNotArray, k));
    if (triangle.size() != 3) return fail(text_of(K::TriangleArity, k, triangle.size()));
    auto corners = wire::indices_from_json(triangle);
    if (!corners) return fail(corners.error().message());
    out.insert(out.end(), corners.value().begin(), corners.value().end());
    ++k;
  }
  return Ok{};
}

// Folds the entries into one mesh; a merge error becomes its message text, and a success is always
// a present mesh.
Result<std::optional<TerrainMesh>, std::string> merge(std::span<const surfgrid::TerrainEntry> entries) {
  auto merged = hash::merge_terrain_entries(entries);
  if (!merged) return fail(merged.error().message());
  return std::optional<TerrainMesh>(std::move(merged).value());
}

// The bytes of the first `n` Unicode scalars of a valid UTF-8 text.
std::string_view scalar_prefix(std::string_view text, std::size_t n) {
  // Steps over `n` sequences from the start and stops early at the text's end, so a shorter text
  // comes back whole; a decoded length of zero still advances one byte so the loop cannot stall.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t at = 0;
  for (std::size_t k = 0; k < n && at < text.size(); ++k) {
    const text::Utf8Sequence seq = text::decode_utf8(p + at, end);
    at += seq.length == 0 ? 1 : seq.length;
  }
  return text.substr(0, at);
}

}  // namespace

// The checks run in this order, and the order decides which refusal is given. A non-object counts
// as missing coordinates. Coordinates must come in threes, then indices in threes, and then every
// index must name a vertex. With 12 coordinates there are 4 vertices, so index 4 is refused.
Result<GroundMeshValue, std::string> read_ground_mesh_value(std::string_view id, json::Value value) {
  const auto refuse = [&](std::string reason) { return fail(ground_member_text(id, std::move(reason))); };
  if (!value.is_object()) return refuse(text_of(K::GroundMissingCoordinates));
  GroundMeshValue out;
  if (auto c = ground_coordinates(value, out.coordinates); !c) return refuse(std::move(c).error());
  if (out.coordinates.size() % 3 != 0) return refuse(std::string(wire::kCoordinatesLength));
  if (auto i = ground_indices(value, out.indices); !i) return refuse(std::move(i).error());
  if (out.indices.size() % 3 != 0) return refuse(std::string(wire::kIndicesLength));
  const std::uint64_t vertices = out.coordinates.size() / 3;
  for (const std::uint32_t index : out.indices) {
    if (index >= vertices) return refuse(text_of(K::GroundIndexOutOfRange, index));
  }
  return out;
}

Result<std::optional<TerrainMesh>, std::string> capture_terrain(std::optional<json::Value> ground) {
  if (!ground || ground->size() == 0) return std::optional<TerrainMesh>{};
  std::vector<GroundMeshValue> meshes;
  meshes.reserve(ground->size());
  // Every member is read before any merging, and the first refusal ends the call, so one bad
  // member refuses the whole ground.
  for (const json::Member m : ground->members()) {
    auto mesh = read_ground_mesh_value(m.key, m.value);
    if (!mesh) return fail(std::move(mesh).error());
    meshes.push_back(std::move(mesh).value());
  }
  std::vector<surfgrid::TerrainEntry> entries;
  entries.reserve(meshes.size());
  for (const GroundMeshValue& m : meshes) entries.push_back({m.coordinates, m.indices});
  return merge(entries);
}

// Flattens each wire mesh's positions and triangles, in their order, into the same coordinate and
// index layout the other builder produces, so both feed the merge alike; a reader refusal gets the
// member's id in front.
Result<std::optional<TerrainMesh>, std::string> ground_geometry_terrain(std::optional<json::Value> ground) {
  if (!ground || ground->size() == 0) return std::optional<TerrainMesh>{};
  std::vector<GroundMeshValue> meshes;
  meshes.reserve(ground->size());
  for (const json::Member m : ground->members()) {
    auto read = wire::read_mesh_json(m.value);
    if (!read) return fail(ground_member_text(m.key, std::move(read).error()));
    const wire::WireMesh& mesh = read.value();
    if (mesh.triangles.empty()) continue;
    GroundMeshValue& flat = meshes.emplace_back();
    flat.coordinates.reserve(3 * mesh.positions.size());
    for (const auto& p : mesh.positions) flat.coordinates.insert(flat.coordinates.end(), p.begin(), p.end());
    flat.indices.reserve(3 * mesh.triangles.size());
    for (const auto& t : mesh.triangles) flat.indices.insert(flat.indices.end(), t.begin(), t.end());
  }
  // No member had triangles, so there is no terrain, just as for an absent ground.
  if (meshes.empty()) return std::optional<TerrainMesh>{};
  std::vector<surfgrid::TerrainEntry> entries;
  entries.reserve(meshes.size());
  for (const GroundMeshValue& m : meshes) entries.push_back({m.coordinates, m.indices});
  return merge(entries);
}

// A known word seats only when it is auto-align, so assume-aligned and as-is give false. An
// unknown word is refused with at most its first kAlignmentQuoteChars scalars quoted and every
// accepted word listed, each quoted and comma-separated in the table's order.
Result<bool, std::string> parse_terrain_alignment(const std::optional<AlignmentValue>& value) {
  if (!value || !value->is_string) return true;
  if (const auto word = kTerrainAlignments.find(value->text)) return *word == TerrainAlignment::AutoAlign;
  std::string accepted;
  for (const std::string_view w : kTerrainAlignments.words()) {
    if (!accepted.empty()) accepted += ", ";
    append_quoted(accepted, w);
  }
  return fail(CaptureError{K::UnrecognizedAlignment,
                           std::string(scalar_prefix(value->text, kAlignmentQuoteChars)),
                           std::move(accepted)}
                  .message());
}

// Only a present member is judged, so a present value that is not a string still seats here, just
// as it does for parse_terrain_alignment.
Result<bool, std::string> capture_seats(const FacadeCapture& capture) {
  if (!capture.terrain_alignment) return false;
  return parse_terrain_alignment(capture.terrain_alignment);
}

}  // namespace om::capture
