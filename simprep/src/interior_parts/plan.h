#pragma once
// The plan of a request run as parts, and what it is made of.
//
// First, one entity mesh of an interior model, read exactly as the worker reads it: the
// coordinates arm narrowed through binary32 (so a JSON list and the same `_bin` blob give the
// same positions), the indices arm checked against the position count, then the entity's local
// placement and the request's global transform, each product and sum rounded in the written
// order.
//
// Then the plan the host keeps between calls (`PartsPlan`, written by `write_parts_plan`, read
// back by `read_parts_plan` and `read_part`), the planning of the floors tier, and the floors
// form of a part's request body. The buildings tier's planning and body are in
// interior_parts/buildings_plan.h.
//
//   auto plan = daylight_parts(request_text, PART_SENSOR_TARGET);   // the plan's text
//   auto part = read_part(part_text);                                // one of its parts
//   auto body = daylight_part_body(request_text, part.value());

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base64/base64.h"
#include "binary_geometry/geometry_groups.h"
#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/merge.h"
#include "json/json_document.h"
#include "json/json_record.h"

namespace om::interior {

using Point3 = std::array<double, 3>;
using Triangle = std::array<std::uint32_t, 3>;

// One mesh in the request's final frame; every index is below positions.size().
struct FloorMesh {
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
};

// The rotation matrix of a quaternion (x, y, z, w), used unchanged (never normalised), each entry
// computed once as written.
using Rotation = std::array<std::array<double, 3>, 3>;
Rotation rotation_matrix(double qx, double qy, double qz, double qw);
// The rotation of a JSON value: an object's x, y, z, w (non-numbers 0, 0, 0 and w 1); anything
// else is the identity quaternion.
Rotation rotation_of(std::optional<json::Value> value);
// The offset of a JSON value: an object's x, y, z (non-numbers 0); anything else is zero.
Point3 offset_of(std::optional<json::Value> value);
// v' = R·v + p for every position, each coordinate ((R0·x + R1·y) + R2·z) + p.
void apply_placement(std::vector<Point3>& positions, const Rotation& r, const Point3& p);

// True when the value is an object that holds, itself or in geometry.payload, a coordinates key
// and an indices key (presence only).
bool entity_has_mesh(json::Value entity);

// No mesh (nullopt), the mesh, or a refusal labelled "entity" (field "geometry").
Result<std::optional<FloorMesh>, FieldError> read_model_mesh(
    json::Value entity, std::optional<json::Value> global_transform);

// The coordinates arm of a payload object, untransformed.
Result<std::vector<Point3>, FieldError> read_mesh_coordinates(json::Value payload,
                                                              std::string_view label);
// The indices arm of a payload object; every index below `position_count`.
Result<std::vector<Triangle>, FieldError> read_mesh_indices(json::Value payload,
                                                            std::size_t position_count,
                                                            std::string_view label);
// A base64 text decoded straight into 32-bit words (a ragged tail zero-filled), with the number
// of bytes it held; the decoder's refusal as it stands.
struct Base64Words {
  std::vector<std::uint32_t> words;
  std::size_t bytes = 0;
};
Result<Base64Words, base64::DecodeError> decode_base64_words(std::string_view text);

// One `_bin` text as little-endian 32-bit words; `key` names the member in refusals.
Result<std::vector<std::uint32_t>, FieldError> decode_bin_words(std::string_view text,
                                                                std::string_view label,
                                                                std::string_view key);

// The global transform (scale, rotation, translation, each when its key qualifies), applied in
// place; nothing when the value is not an object or there is no position.
void apply_global_transform(std::vector<Point3>& positions,
                            std::optional<json::Value> global_transform);

// ---- the parts plan

// The sensor target of a part when the caller names none: the sensors one service job takes.
inline constexpr std::uint64_t PART_SENSOR_TARGET = MAX_SENSORS_PER_JOB;

// A floor selector as the request gave it, kept as compact JSON: integers as written, other
// numbers in the compact layout (2.0), object members in the order read.
struct SelectorJson {
  std::string text;
  friend bool operator==(const SelectorJson&, const SelectorJson&) = default;
};

struct BuildingFloors {
  std::string building;
  std::vector<SelectorJson> floors;
  std::vector<std::string> keys;  // the floors' own keys, without the building
  friend bool operator==(const BuildingFloors&, const BuildingFloors&) = default;
};

// One part. Absent `floors` and `building_floors` make the whole request; `range` [start, end)
// cuts the sensors of the one floor `floors` names. Nothing here is checked when read: the
// callers check what they rely on.
struct Part {
  std::string key;
  std::optional<std::vector<SelectorJson>> floors;
  json::Defaulted<std::vector<std::string>> floor_keys;
  json::Usize sensors;
  std::optional<json::Tuple<json::Usize, 2>> range;
  std::optional<std::vector<BuildingFloors>> building_floors;
  friend bool operator==(const Part&, const Part&) = default;
};

struct PartsPlan {
  std::string tier;
  json::Usize target;
  json::Usize total_sensors;
  std::vector<Part> parts;
  std::optional<std::string> unsplit_reason;
  json::Defaulted<std::vector<std::string>> notes;
  friend bool operator==(const PartsPlan&, const PartsPlan&) = default;
};

// Compact JSON, members in declaration order; an absent `floors` or `unsplit_reason` is null,
// an absent `range` or `building_floors` is left out. Cannot fail.
std::string write_parts_plan(const PartsPlan& plan);

// A whole text holding one plan (or one part) and nothing but JSON whitespace after it; the
// refusal is the reader's text, ending " at line {l} column {c}".
Result<PartsPlan, std::string> read_parts_plan(std::string_view text);
Result<Part, std::string> read_part(std::string_view text);
// The value of a `building_floors` member at the reader's position (null reads as none).
bool read_building_floors_list(json::RecordReader& reader,
                               std::optional<std::vector<BuildingFloors>>& out);

// The name of the part at `position` in the plan: "part0", "part1", ...
std::string part_key(std::size_t position);

// The plan whose one part "part0" is the whole request.
PartsPlan one_part_plan(std::string_view tier, std::uint64_t target, std::uint64_t total,
                        std::optional<std::string> reason, std::vector<std::string> notes);

struct SensorGridOptions;  // interior_parts/storeys.h
struct FloorCount;         // interior_parts/storeys.h

// The reason the floors tier stays one part: the first key named twice; none when none is.
std::optional<std::string> floors_repeat_reason(std::span<const FloorCount> floors);

// The floors in count order packed into parts: whole floors while they fit under `target`
// (>= 1), a floor above it cut into the ranges [0, T), [T, 2T), ... Keys are left empty.
std::vector<Part> pack_floor_parts(std::span<const FloorCount> floors, std::uint64_t target);

// The whole host call: the request read and counted, its floors packed into parts of at most
// `target` sensors, the plan written. `bounds` lets tests lower the count's internal bounds.
Result<std::string, FieldError> daylight_parts(std::string_view request_text,
                                               std::uint64_t target);
Result<std::string, FieldError> daylight_parts(std::string_view request_text,
                                               std::uint64_t target,
                                               const SensorGridOptions& bounds);

// ---- part request bodies

// "[" the selectors' compact texts joined by "," "]".
void append_floors_text(std::string& out, std::span<const SelectorJson> selectors);

// The request with its `floors` lists replaced by the part's floors and, for a range part, its
// `sensor-range` members replaced by the part's range, written last. Values are the request's
// bytes, borrowed until the body is written.
Result<Splice, FieldError> floors_part_body(std::string_view request_text, const Part& part);

// The body of a part: the buildings form when it has `building_floors`, else the floors form.
Result<Splice, FieldError> daylight_part_body(std::string_view request_text, const Part& part);

}  // namespace om::interior

namespace om::json {

template <>
struct Reader<interior::SelectorJson> {
  static bool read(RecordReader& r, interior::SelectorJson& out);
};

template <>
struct Record<interior::BuildingFloors> : RecordDefaults {
  static constexpr std::string_view name = "BuildingFloors";
  static constexpr auto fields = std::tuple{field("building", &interior::BuildingFloors::building),
                                            field("floors", &interior::BuildingFloors::floors),
                                            field("keys", &interior::BuildingFloors::keys)};
};

template <>
struct Record<interior::Part> : RecordDefaults {
  static constexpr std::string_view name = "Part";
  static constexpr auto fields =
      std::tuple{field("key", &interior::Part::key), field("floors", &interior::Part::floors),
                 field("floor_keys", &interior::Part::floor_keys),
                 field("sensors", &interior::Part::sensors), field("range", &interior::Part::range),
                 field("building_floors", &interior::Part::building_floors)};
  // `floors` may be null but must be given in the array form.
  static constexpr std::size_t array_minimum = 2;
};

template <>
struct Record<interior::PartsPlan> : RecordDefaults {
  static constexpr std::string_view name = "PartsPlan";
  static constexpr auto fields =
      std::tuple{field("tier", &interior::PartsPlan::tier),
                 field("target", &interior::PartsPlan::target),
                 field("total_sensors", &interior::PartsPlan::total_sensors),
                 field("parts", &interior::PartsPlan::parts),
                 field("unsplit_reason", &interior::PartsPlan::unsplit_reason),
                 field("notes", &interior::PartsPlan::notes)};
  // `unsplit_reason` may be null but must be given in the array form.
  static constexpr std::size_t array_minimum = 5;
};

}  // namespace om::json
