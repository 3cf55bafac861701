#pragma once
// The reader of one mesh in its wire form: positions as `coordinates` (JSON numbers) or
// `coordinates_bin` (RAW binary32 blob), corners as `indices` (JSON integers) or `indices_bin`
// (RAW 32-bit blob). A coordinate is only ever used at binary32 precision, so a mesh sent as JSON
// and the same mesh sent as blobs read (and hash) alike.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// Reads one mesh object. The error is the text callers pass on or wrap ("missing coordinates /
// coordinates_bin", "non-numeric coordinate", a blob's WireError text, "index 7 out of range: the
// mesh has 3 vertices", ...).
Result<WireMesh, std::string> read_mesh_json(json::Value value);

}  // namespace om::wire
