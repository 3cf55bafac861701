#pragma once
// The surface stage of the gbXML reader: every Surface of the Campus becomes zero, one or two
// side records (one per side that faces a zone), a shade polygon, or nothing, with each defect
// counted. Points live in one pool and records hold ranges into it: a side B owns a reversed
// copy, and a later flip of a side writes its own reversed copy, so a host's range always shows
// the polygon as read (openings are placed on it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/reader_context.h"
#include "analytical/gbxml/zones.h"

namespace om::gbxml {

// The side rule's threshold on the z of a side's outward normal: cos 45 degrees.
inline constexpr double kRoofFloorCosine = 0.7071067811865476;

enum class SurfaceClass : std::uint8_t { Exterior, Interior, Shade, Ignored };

struct SurfaceClassRow {
  SurfaceClass cls = SurfaceClass::Ignored;
  SurfaceKind kind = SurfaceKind::Wall;          // exterior classes with one zone
  Boundary boundary = Boundary::Outdoors;        // exterior classes with one zone
};

// The class of a surfaceType value (Ignored for any other text).
SurfaceClassRow surface_class(std::string_view surface_type);

// wall, roof or floor for the eleven building surface types; nothing for any other text.
std::optional<SurfaceKind> gbxml_surface_kind(std::string_view surface_type);

// One AdjacentSpaceId child as written.
struct AdjacentSpace {
  std::string_view space_id;                    // empty when the attribute is absent
  std::optional<std::string_view> side_type;
};

struct PointRange {
  std::size_t begin = 0;
  std::size_t size = 0;
};

struct SurfaceRecord {
  std::string id;
  std::optional<std::string> ref;
  std::uint32_t zone = 0;
  std::optional<std::uint32_t> adjacent_zone;
  std::optional<std::string> pair;
  std::optional<std::string> construction;
  PointRange polygon;
  Point3 normal;
  double area = 0;
  SurfaceKind kind = SurfaceKind::Wall;
  Boundary boundary = Boundary::Outdoors;
};

// A Surface that produced records: its geometry as read and its one or two records (side A
// first).
struct HostSurface {
  ElementId element = 0;
  PointRange polygon;
  Point3 normal;
  double area = 0;
  std::size_t first_record = 0;
  std::uint32_t record_count = 1;
};

struct SurfaceStage {
  std::vector<Point3> points;
  std::vector<SurfaceRecord> records;
  std::vector<HostSurface> hosts;
  std::vector<Polygon> shades;

  std::span<const Point3> polygon(PointRange r) const { return {points.data() + r.begin, r.size}; }
  PointRange append(std::span<const Point3> polygon, bool reversed);
};

// Walks the Campus's Surface children in document order.
void read_surfaces(ReadContext& ctx, const DocumentZones& zones, const Thermal& thermal,
                   SurfaceStage& out);

}  // namespace om::gbxml
