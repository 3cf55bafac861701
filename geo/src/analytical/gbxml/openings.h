#pragma once
// The opening stage of the gbXML reader: the Opening children of every kept Surface become
// windows or doors placed on the host's plane as read, checked against the host, with glazing
// values from the Opening itself or else from its WindowType; and, at assembly, one model opening
// per side of the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/surfaces.h"

namespace om::gbxml {

// An opening may exceed its host's area by this factor before it is counted.
inline constexpr double kOpeningAreaSlack = 1.001;
// The distance from the host plane beyond which a point is off it (m).
inline constexpr double kPlaneTolerance = 0.05;

enum class OpeningPlacement : std::uint8_t { Absolute, Relative };

// "1" or "true" is absolute; any other value relative; no attribute gives nothing.
std::optional<OpeningPlacement> opening_placement(std::optional<std::string_view> value);

// The plane of a host as read: its unit normal n, first point h0, axes U and V, and the base
// corner B, the lower-left corner of the host's extent in (U, V) on its plane.
struct HostFrame {
  Point3 n;
  Point3 h0;
  analytical::PlaneAxes axes;
  Point3 base;
};
HostFrame host_frame(std::span<const Point3> host_polygon, Point3 normal);

// The Opening's polygon on its host: its PlanarGeometry placed by its placement (or the guess),
// else its RectangularGeometry along the host's axes; always with an area when present.
std::optional<Polygon> opening_polygon(ReadContext& ctx, ElementId opening,
                                       std::optional<OpeningPlacement> placement,
                                       const HostFrame& frame, std::string_view subject);

struct OpeningRecord {
  std::optional<double> u;
  std::optional<double> shgc;
  std::optional<double> vt;
  std::string id;
  Polygon polygon;
  std::optional<std::string> ref;
  std::optional<std::string> construction;
  double area = 0;
  std::size_t host = 0;
  OpeningKind kind = OpeningKind::Window;
  std::optional<GlazingBasis> glazing_basis;
};

// The Openings of every host, hosts in order, each host's Openings in document order.
std::vector<OpeningRecord> read_openings(ReadContext& ctx, const SurfaceStage& surfaces,
                                         const Thermal& thermal);

// One model opening per record of each opening's host (side A, then side B with "#2"), each
// polygon wound like its side; zone indices become the zones' ids.
std::vector<AnalyticalOpening> expand_openings(std::vector<OpeningRecord> openings,
                                               const SurfaceStage& surfaces,
                                               std::span<const AnalyticalZone> zones);

}  // namespace om::gbxml
