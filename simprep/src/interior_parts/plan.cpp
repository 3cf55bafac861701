/*
 * Reads one entity's mesh from a JSON payload and moves it into the request's final frame.
 * Coordinates and indices each come either from a JSON list or from a base64 `_bin` string of
 * little-endian 32-bit words, and the `_bin` string wins when it is a string. `read_model_mesh`
 * finds `geometry.payload`, reads the coordinates, then checks the indices against the position
 * count. It then applies the entity's own rotation and position, followed by the global scale,
 * rotation and translation. Every refusal is a `FieldError` on the Geometry field.
 */
#include "interior_parts/plan.h"

#include <bit>
#include <cstring>
#include <limits>

#include "base64/base64.h"
#include "core/f32_round.h"
#include "interior_parts/interior_texts.h"

namespace om::interior {

// `decode_base64_words` writes the decoded bytes straight into `uint32_t` storage, and the callers
// then `bit_cast` each word. The word values match the wire's byte order only on a little-endian
// host.
static_assert(std::endian::native == std::endian::little,
              "`_bin` words are read in place as little-endian");

namespace {

// Every refusal built in this file goes through here, so all of them name the geometry field.
FieldError geometry_error(std::string message) {
  return {std::move(message), FieldWord::Geometry};
}

// Presence only: a member holding any kind of value counts, null included.
bool has(json::Value object, std::string_view key) { return object.find(key).has_value(); }

// The member when the value is an object holding it as an object.
std::optional<json::Value> object_member(json::Value object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const std::optional<json::Value> v = object.find(key);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// A `_bin` member counts only when it holds a string.
std::optional<std::string_view> bin_text(json::Value payload, std::string_view key) {
  const std::optional<json::Value> v = payload.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// An absent member falls back, and so does a string, boolean or null. An integer or float is
// widened through `to_f64`.
double number_or(json::Value object, std::string_view key, double fallback) {
  const std::optional<json::Value> v = object.find(key);
  return v && v->is_number() ? v->to_f64() : fallback;
}

// Accepts signed integers, and unsigned ones up to INT64_MAX. For example, 2^63 as U64 is refused.
// Any other kind is refused.
bool fits_i64(json::Value v) {
  return v.kind() == json::Kind::I64 ||
         (v.kind() == json::Kind::U64 &&
          v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Only called after `fits_i64` has passed, so the U64 cast cannot wrap negative.
std::int64_t as_i64(json::Value v) {
  return v.kind() == json::Kind::I64 ? v.as_i64() : static_cast<std::int64_t>(v.as_u64());
}

// The length is checked before any index is read, so 7 elements are refused without a range check.
// Indices then fill triangles row by row: element 4 lands in triangle 1, corner 1. The first
// negative index, or the first index at or above `position_count`, ends the read.
template <class Index>
Result<std::vector<Triangle>, FieldError> checked_triangles(std::size_t count, Index index_at,
                                                            std::size_t position_count,
                                                            std::string_view label) {
  if (count % 3 != 0) return fail(geometry_error(interior_text(InteriorText::IndicesLength, label)));
  std::vector<Triangle> triangles(count / 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t v = index_at(i);
    if (v < 0 || static_cast<std::uint64_t>(v) >= position_count) {
      return fail(geometry_error(interior_text_n(InteriorText::IndexOutOfRange, label, v)));
    }
    triangles[i / 3][i % 3] = static_cast<std::uint32_t>(v);
  }
  return triangles;
}

}  // namespace

// Entries are the standard quaternion-to-matrix terms. The identity (0,0,0,1) gives the identity
// matrix. The input (0,0,0.7071,0.7071) gives about a 90° turn about z, with [0][0]≈0 and
// [0][1]≈-1.
Rotation rotation_matrix(double qx, double qy, double qz, double qw) {
  return {{{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw)},
           {2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw)},
           {2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy)}}};
}

// A member that is missing or non-numeric takes its identity component: 0 for x, y and z, and 1
// for w.
Rotation rotation_of(std::optional<json::Value> value) {
  if (!value || !value->is_object()) return rotation_matrix(0, 0, 0, 1);
  return rotation_matrix(number_or(*value, "x", 0), number_or(*value, "y", 0),
                         number_or(*value, "z", 0), number_or(*value, "w", 1));
}

Point3 offset_of(std::optional<json::Value> value) {
  if (!value || !value->is_object()) return {0, 0, 0};
  return {number_or(*value, "x", 0), number_or(*value, "y", 0), number_or(*value, "z", 0)};
}

namespace {

// The parentheses fix the order of addition, so the rounding of each coordinate is always the
// same.
Point3 rotate(const Rotation& r, const Point3& v) {
  Point3 out;
  for (int i = 0; i < 3; ++i) out[i] = (r[i][0] * v[0] + r[i][1] * v[1]) + r[i][2] * v[2];
  return out;
}

}  // namespace

// Rotation happens before translation for each position. The rotated point is kept separate so
// that all three inputs are the old coordinates.
void apply_placement(std::vector<Point3>& positions, const Rotation& r, const Point3& p) {
  for (Point3& v : positions) {
    const Point3 turned = rotate(r, v);
    for (int i = 0; i < 3; ++i) v[i] = turned[i] + p[i];
  }
}

void apply_global_transform(std::vector<Point3>& positions,
                            std::optional<json::Value> global_transform) {
  // An empty mesh returns early, so an absent key and an empty list both leave `positions`
  // untouched.
  if (!global_transform || !global_transform->is_object() || positions.empty()) return;
  const json::Value g = *global_transform;
  // A scale that is not a number is ignored. A scale of exactly 1 skips the loop, since
  // multiplying by 1 changes nothing.
  if (const std::optional<json::Value> scale = g.find("scale"); scale && scale->is_number()) {
    const double s = scale->to_f64();
    if (s != 1) {
      for (Point3& v : positions) {
        for (double& c : v) c = c * s;
      }
    }
  }
  // A rotation or translation member is applied only when it is an object. Any other value skips
  // that step entirely.
  if (const std::optional<json::Value> rotation = object_member(g, "rotation")) {
    const Rotation r = rotation_of(rotation);
    for (Point3& v : positions) v = rotate(r, v);
  }
  if (const std::optional<json::Value> translation = object_member(g, "translation")) {
    const Point3 t = offset_of(translation);
    for (Point3& v : positions) {
      for (int i = 0; i < 3; ++i) v[i] = v[i] + t[i];
    }
  }
}

// Checks the entity itself first, then its `geometry.payload`. Only the keys' presence is tested,
// never their values.
bool entity_has_mesh(json::Value entity) {
  if (!entity.is_object()) return false;
  const auto holds_arms = [](json::Value o) {
    return (has(o, "coordinates") || has(o, "coordinates_bin")) &&
           (has(o, "indices") || has(o, "indices_bin"));
  };
  if (holds_arms(entity)) return true;
  const std::optional<json::Value> geometry = object_member(entity, "geometry");
  if (!geometry) return false;
  const std::optional<json::Value> payload = object_member(*geometry, "payload");
  return payload && holds_arms(*payload);
}

Result<Base64Words, base64::DecodeError> decode_base64_words(std::string_view text) {
  // The decoded size is taken first so that the word buffer can be sized before decoding.
  const Result<std::size_t, base64::DecodeError> size = base64::decoded_size(text);
  if (!size) return fail(size.error());
  Base64Words out;
  out.bytes = size.value();
  // Decoded straight into the words' storage; a ragged tail is for the caller to judge.
  out.words.resize((out.bytes + 3) / 4);
  const Status<base64::DecodeError> decoded =
      base64::decode_into(text, reinterpret_cast<std::uint8_t*>(out.words.data()));
  if (!decoded) return fail(decoded.error());
  return out;
}

Result<std::vector<std::uint32_t>, FieldError> decode_bin_words(std::string_view text,
                                                                std::string_view label,
                                                                std::string_view key) {
  auto decoded = decode_base64_words(text);
  if (!decoded) {
    return fail(geometry_error(
        interior_text(InteriorText::Base64, label, key, decoded.error().message())));
  }
  // Decoding may succeed and still be refused here. A 10-byte blob is not a whole number of words.
  if (decoded.value().bytes % 4 != 0) {
    return fail(geometry_error(interior_text(InteriorText::ByteLength, label, key)));
  }
  return std::move(decoded.value().words);
}

Result<std::vector<Point3>, FieldError> read_mesh_coordinates(json::Value payload,
                                                              std::string_view label) {
  std::vector<double> values;
  // A `coordinates_bin` holding a non-string does not count, and the list arm is tried instead.
  if (const std::optional<std::string_view> bin = bin_text(payload, "coordinates_bin")) {
    auto words = decode_bin_words(*bin, label, "coordinates_bin");
    if (!words) return fail(std::move(words).error());
    values.reserve(words.value().size());
    for (const std::uint32_t w : words.value()) {
      // Each word is reinterpreted as a binary32 float and widened exactly to double.
      values.push_back(static_cast<double>(std::bit_cast<float>(w)));
    }
  } else if (const std::optional<json::Value> list = payload.find("coordinates")) {
    if (!list->is_array()) {
      return fail(geometry_error(interior_text(InteriorText::CoordinatesNotArray, label)));
    }
    values.reserve(list->size());
    for (const json::Value v : list->elements()) {
      if (!v.is_number()) {
        return fail(geometry_error(interior_text(InteriorText::NonNumericCoordinate, label)));
      }
      // List numbers are narrowed the same way, so a list and the blob of the same floats give
      // identical positions.
      values.push_back(round_to_f32(v.to_f64()));
    }
  } else {
    return fail(geometry_error(interior_text(InteriorText::MissingCoordinates, label)));
  }
  if (values.size() % 3 != 0) {
    return fail(geometry_error(interior_text(InteriorText::CoordinatesLength, label)));
  }
  // Copies the flat triples in one go. This relies on each `Point3` being three contiguous
  // doubles.
  std::vector<Point3> positions(values.size() / 3);
  // An empty vector's data() may be null, which memcpy must never see.
  if (!values.empty()) std::memcpy(positions.data(), values.data(), values.size() * sizeof(double));
  return positions;
}

Result<std::vector<Triangle>, FieldError> read_mesh_indices(json::Value payload,
                                                            std::size_t position_count,
                                                            std::string_view label) {
  // A `_bin` index word is read as signed 32-bit. The word 0xFFFFFFFF becomes -1 and is refused as
  // out of range.
  if (const std::optional<std::string_view> bin = bin_text(payload, "indices_bin")) {
    auto words = decode_bin_words(*bin, label, "indices_bin");
    if (!words) return fail(std::move(words).error());
    const std::vector<std::uint32_t>& w = words.value();
    return checked_triangles(
        w.size(),
        [&](std::size_t i) { return static_cast<std::int64_t>(std::bit_cast<std::int32_t>(w[i])); },
        position_count, label);
  }
  const std::optional<json::Value> list = payload.find("indices");
  if (!list) return fail(geometry_error(interior_text(InteriorText::MissingIndices, label)));
  if (!list->is_array()) {
    return fail(geometry_error(interior_text(InteriorText::IndicesNotArray, label)));
  }
  // Every element is judged an integer before the length and the range, as the worker reads it.
  std::vector<json::Value> elements;
  elements.reserve(list->size());
  for (const json::Value v : list->elements()) {
    // A non-integer element is refused here even when the list's length or range would also fail.
    if (!fits_i64(v)) return fail(geometry_error(interior_text(InteriorText::NonIntegerIndex, label)));
    elements.push_back(v);
  }
  return checked_triangles(
      elements.size(), [&](std::size_t i) { return as_i64(elements[i]); }, position_count, label);
}

Result<std::optional<FloorMesh>, FieldError> read_model_mesh(
    json::Value entity, std::optional<json::Value> global_transform) {
  const std::optional<json::Value> geometry = object_member(entity, "geometry");
  // Missing `geometry`, missing `payload` or a missing arm means no mesh rather than a refusal.
  // Errors arise only once both arms are present.
  if (!geometry) return std::optional<FloorMesh>();
  const std::optional<json::Value> payload = object_member(*geometry, "payload");
  if (!payload) return std::optional<FloorMesh>();
  if (!(has(*payload, "coordinates") || has(*payload, "coordinates_bin")) ||
      !(has(*payload, "indices") || has(*payload, "indices_bin"))) {
    return std::optional<FloorMesh>();
  }
  auto positions = read_mesh_coordinates(*payload, kEntityLabel);
  if (!positions) return fail(std::move(positions).error());
  auto triangles = read_mesh_indices(*payload, positions.value().size(), kEntityLabel);
  if (!triangles) return fail(std::move(triangles).error());
  FloorMesh mesh{std::move(positions).value(), std::move(triangles).value()};
  // With no positions, any index would have been refused, so the mesh is empty and there is
  // nothing to move.
  if (!mesh.positions.empty()) {
    apply_placement(mesh.positions, rotation_of(geometry->find("rotation")),
                    offset_of(geometry->find("position")));
    apply_global_transform(mesh.positions, global_transform);
  }
  return std::optional<FloorMesh>(std::move(mesh));
}

}  // namespace om::interior
