#pragma once
// The reader of one mesh in its wire form: positions as `coordinates` (JSON numbers) or
// `coordinates_bin` (RAW binary32 blob), corners as `indices` (JSON integers) or `indices_bin`
// (RAW 32-bit blob). A coordinate is only ever used at binary32 precision, so a mesh sent as JSON
// and the same mesh sent as blobs read (and hash) alike.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/raw_buffer.h"

#include "core/result.h"
#include "json/json_document.h"

namespace om::wire {

struct WireMesh {
  // One entry per vertex, in wire order; each value a binary32 value widened (infinities, and
  // from blobs NaN, kept).
  std::vector<std::array<double, 3>> positions;
  // One entry per triangle, in wire order; every corner below positions.size().
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

// The same mesh as its binary32 coordinate lanes and u32 index lanes, every check of
// read_mesh_json applied: what the content hash digests, without widening to f64 and back.
struct MeshLanes {
  std::span<const float> coordinates() const {
    return coordinate_blob.empty() ? std::span<const float>(coordinate_values) : coordinate_blob.span();
  }
  std::span<const std::uint32_t> indices() const {
    return index_blob.empty() ? std::span<const std::uint32_t>(index_values) : index_blob.span();
  }
  // A blob is kept as decoded; JSON arrays are read into the vectors.
  LaneBuffer<float> coordinate_blob;
  std::vector<float> coordinate_values;
  LaneBuffer<std::uint32_t> index_blob;
  std::vector<std::uint32_t> index_values;
};
Result<MeshLanes, std::string> read_mesh_lanes(json::Value value);

// The two blob texts of a mesh object that read_mesh_lanes reads wholly from blobs (both
// `coordinates_bin` and `indices_bin` are strings), for a consumer that decodes them as it goes;
// nothing for any other value. The texts are not examined.
struct MeshBlobTexts {
  std::string_view coordinates_bin;
  std::string_view indices_bin;
};
std::optional<MeshBlobTexts> mesh_blob_texts(json::Value value);

// Reads one mesh object. The error is the text callers pass on or wrap ("missing coordinates /
// coordinates_bin", "non-numeric coordinate", a blob's WireError text, "index 7 out of range: the
// mesh has 3 vertices", ...).
Result<WireMesh, std::string> read_mesh_json(json::Value value);

}  // namespace om::wire
