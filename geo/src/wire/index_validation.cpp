/*
 * Validates a JSON triangle-index text. It parses the text, chooses the nested or flat form from
 * the first element alone, converts the values with indices_from_json, checks the triangle shape,
 * and only then checks every index against the vertex count. Each refusal comes back as its
 * message string.
 */
#include "wire/index_validation.h"

#include "errors/wire_error.h"
#include "json/json_reader.h"
#include "wire/wire_index.h"

namespace om::wire {
namespace {

std::string position_text(std::size_t p) { return "indices[" + std::to_string(p) + "]"; }

// The nested form: every element one triangle of exactly three wire indices.
Result<std::vector<std::uint32_t>, std::string> read_nested(json::Value array) {
  std::vector<std::uint32_t> out;
  // Reserves room for three indices per element.
  out.reserve(3 * std::size_t{array.size()});
  std::size_t p = 0;
  for (const json::Value triangle : array.elements()) {
    // p counts top-level elements, so the text points at the triangle that failed.
    if (!triangle.is_array()) return fail(position_text(p) + " must be a triangle array");
    if (triangle.size() != 3) {
      return fail(position_text(p) + " has " + std::to_string(triangle.size()) +
                  " values, not one triangle of 3 indices");
    }
    auto corners = indices_from_json(triangle);
    // The converter's own text is passed on without a position prefix.
    if (!corners) return fail(corners.error().message());
    out.insert(out.end(), corners.value().begin(), corners.value().end());
    ++p;
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint32_t>, std::string> validate_mesh_indices(std::string_view json_text,
                                                                      std::uint64_t vertex_count) {
  auto doc = json::parse(json_text);
  if (!doc) return fail("indices are not valid JSON: " + doc.error().message());
  const json::Value root = doc.value().root();
  if (!root.is_array()) return fail(std::string("indices must be a JSON array"));

  // Only the first element decides the form; in a nested text a later non-array element is refused
  // at its position. An empty array takes the flat path and yields zero indices.
  const bool nested = root.size() > 0 && (*root.elements().begin()).is_array();
  std::vector<std::uint32_t> indices;
  if (nested) {
    auto read = read_nested(root);
    if (!read) return fail(std::move(read).error());
    indices = std::move(read).value();
  } else {
    auto read = indices_from_json(root);
    if (!read) return fail(read.error().message());
    indices = std::move(read).value();
    // For example, 7 flat values are refused, because 7 is not a multiple of 3.
    if (indices.size() % 3 != 0) {
      return fail("indices has " + std::to_string(indices.size()) +
                  " values, not a whole number of triangles");
    }
  }
  // The range check runs after every shape check, so shape refusals come first; a vertex_count of
  // 0 refuses any index.
  for (const std::uint32_t i : indices) {
    if (i >= vertex_count) return fail(WireError::index_out_of_range(i, vertex_count).message());
  }
  return indices;
}

}  // namespace om::wire
