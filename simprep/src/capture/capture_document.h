#pragma once
// The facade capture: the one JSON document a facade job was planned from (its building meshes,
// its tile's ground meshes, the terrain-alignment word), read in one pass. Building arrays go
// straight into number lists; the ground is kept as its exact text, parsed only when a terrain
// is needed, so captures of one tile compare their grounds byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "wire/wire_mesh.h"

namespace om::capture {

// The "indices" array of a building mesh as read: absent, every element a u32, or the first
// offending element (a fraction or exponent, a negative number, a non-number; or an integer
// above 2^32 - 1, with its value).
struct NonIntegerIndices {};
struct IndicesAboveU32 {
  std::uint64_t value = 0;
};
using IndexArray = std::variant<std::monostate, std::vector<std::uint32_t>, NonIntegerIndices, IndicesAboveU32>;

// One member of "geometries" as read, before any check. A member of the wrong JSON type is
// absent; the last occurrence of a member counts.
struct CaptureMeshWire {
  std::optional<std::vector<double>> coordinates;  // numbers to the nearest double
  bool non_numeric = false;                        // an element of "coordinates" was skipped
  std::optional<std::string> coordinates_bin;
  IndexArray indices;
  std::optional<std::string> indices_bin;
};

// A checked building mesh: points at binary32 precision, every corner below the point count.
using CaptureMesh = wire::WireMesh;

// The "terrain-alignment" member's value: a JSON string's text, or a value of any other type.
struct AlignmentValue {
  bool is_string = false;
  std::string text;
};

struct FacadeCapture {
  // Document order; a repeated id keeps its first place and takes its last value.
  std::vector<std::pair<std::string, CaptureMeshWire>> geometries;
  // The exact text of an object "ground-geometry" ({ to }); none for null.
  std::optional<std::string> ground_geometry;
  std::optional<AlignmentValue> terrain_alignment;
};

// Bytes to a capture, or the refusal text.
Result<FacadeCapture, std::string> read_facade_capture(std::string_view bytes);

// The refusal of bytes the capture reader could not read: the plain reader's error with its
// place, or, when the bytes are one valid JSON value, the ground-geometry text.
std::string parse_ground_geometry(std::string_view bytes);

Result<CaptureMesh, std::string> read_capture_mesh(const CaptureMeshWire& wire);

}  // namespace om::capture
