#pragma once
// Sensor points and normals in compact columns: each point coordinate as a 16-bit code on a
// per-axis grid spanning the points' box (step = span / 65535), each unit normal as the two
// 16-bit codes of its octahedral projection. Half a step is kept within 1.5 cm, so one
// document's sensors span at most 1966.05 m on each axis.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_geometry/geometry_document_error.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om {

// The `sensors` member of the metadata: the grid the point codes are read on.
struct SensorHeader {
  std::uint64_t count;
  bool normals;
  std::array<double, 3> origin;
  std::array<double, 3> step;
};

// The header and its two code columns (the normal codes empty without normals).
struct SensorColumns {
  SensorHeader header{};
  std::vector<std::uint16_t> points;
  std::vector<std::uint16_t> normals;
};

// Three values per sensor; normals unit length, or none.
struct DecodedSensors {
  std::vector<double> points;
  std::optional<std::vector<double>> normals;
};

// Largest half step kept (metres) and the span that gives it, as the refusal quotes them.
inline constexpr double kMaxSensorHalfStep = 0.015;

// Quantises `points` (x, y, z per sensor) and, when given, `normals` (one triple per point).
// Refuses with the first failing axis or normal; nothing is returned then.
Result<SensorColumns, GeometryDocumentError> quantise_sensors(
    std::span<const double> points, std::optional<std::span<const double>> normals);

// The columns against the header's count (compared without wrapping), then the decoded values.
Result<DecodedSensors, GeometryDocumentError> decode_sensor_columns(
    const SensorHeader& header, std::span<const std::uint16_t> point_codes,
    std::span<const std::uint16_t> normal_codes);

// A 16-bit section's values, two little-endian bytes each.
std::vector<std::uint16_t> read_u16_column(const binary_frame::FrameSection& section);

// The header as a compact JSON object, members in key order, floats in the canonical layout.
std::string write_sensor_header(const SensorHeader& header);

}  // namespace om

template <>
struct om::json::Record<om::SensorHeader> : om::json::RecordDefaults {
  static constexpr std::string_view name = "SensorHeader";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{json::field("count", &SensorHeader::count),
                                            json::field("normals", &SensorHeader::normals),
                                            json::field("origin", &SensorHeader::origin),
                                            json::field("step", &SensorHeader::step)};
};
