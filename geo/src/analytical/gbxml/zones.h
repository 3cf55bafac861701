#pragma once
// The document stage of the gbXML reader: the root and Campus checks, the root's units, the
// north angle, the dimensioning convention and one zone record per Space; and the services later
// stages use (element length scales, CAD references, the zone index).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytical/gbxml/gbxml_error.h"
#include "analytical/gbxml/reader_context.h"
#include "core/result.h"
#include "flat_table/growth_safe_table.h"

namespace om::gbxml {

// Metres per unit of a length unit name ("Meters", "Feet", ...; exact case); nothing otherwise.
std::optional<double> length_unit_scale(std::string_view name);
// "Square" + a length unit: the factor squared.
std::optional<double> area_unit_scale(std::string_view name);
// "Cubic" + a length unit: the factor cubed.
std::optional<double> volume_unit_scale(std::string_view name);

// The element's own `unit` when it names a length unit; UnitUnknown (subject) and the document
// scale when it names anything else; the document scale when it has none.
double element_length_scale(ReadContext& ctx, ElementId e, std::string_view subject);

// The trimmed text of the first CADObjectId child when not empty, else the `ifcGUID` attribute
// as written (empty is present), else nothing.
std::optional<std::string> read_cad_ref(const XmlTree& tree, ElementId e);

// Every Space at any depth inside a Building child of the campus, in document order.
std::vector<ElementId> find_spaces(const XmlTree& tree, ElementId campus);

enum class Quantity : std::uint8_t { Area, Volume };

// The first child of that name as a number in m² or m³: its own `unit` decides when present,
// else the document unit; an unrecognised deciding unit counts UnitUnknown (subject: the
// Space's id) and gives nothing.
std::optional<double> read_quantity(ReadContext& ctx, ElementId space, Quantity quantity,
                                    std::string_view space_id);

// One Space as read, with its stated values in SI units.
struct SpaceRecord {
  AnalyticalZone zone;
  std::optional<double> stated_area;
  std::optional<double> stated_volume;
  ElementId element = 0;
};

struct DocumentZones {
  ElementId campus = 0;
  std::vector<SpaceRecord> spaces;
  // Space id to its position; a later Space with the same id replaces an earlier one. Keys view
  // the tree's text.
  flat_table::Map<std::string_view, std::uint32_t> zone_index;
};

// The root must be gbXML with a Campus child; anything else is the refusal.
Result<ElementId, GbxmlError> find_campus(const XmlTree& tree);

// Units, north angle, dimensions (into ctx.settings), then the Spaces and the zone index.
DocumentZones read_document_zones(ReadContext& ctx, ElementId campus);

// ---- Zone geometry checks: after the openings, before assembly ----------------------------

struct SurfaceStage;

// A surface leaning towards its zone's reference point by more than this is a flip candidate; a
// ray parameter or a normal product below it counts as none.
inline constexpr double kLeanTolerance = 1e-9;
inline constexpr double kSliverArea = 0.01;        // m²
inline constexpr double kSmallArea = 0.5;          // m²
inline constexpr std::uint64_t kSmallSurfaceCount = 10;
inline constexpr double kStatedTolerance = 0.05;   // relative, floor area and volume
inline constexpr double kClosureTolerance = 0.01;  // |sum of area-weighted normals| per m²
inline constexpr double kWallTolerance = 0.05;     // m, ground-floor edges on exterior walls

// Every zone's surfaces in record order, by one counting pass: zone z owns
// indices[offsets[z] .. offsets[z + 1]).
struct ZoneSurfaceLists {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> indices;
  std::span<const std::size_t> of(std::uint32_t zone) const {
    return {indices.data() + offsets[zone], offsets[zone + 1] - offsets[zone]};
  }
};
ZoneSurfaceLists zone_surface_lists(const SurfaceStage& surfaces, std::size_t zone_count);

// Σ(area · centroid) / Σ area over the zone's surfaces; nothing unless Σ area > 0.
std::optional<Point3> zone_reference_point(const SurfaceStage& surfaces,
                                           std::span<const std::size_t> zone_surfaces);

// The ray test and the ground-perimeter search skip a pair when the point lies outside the
// other surface's projected box (beyond rounding; walls padded by the wall tolerance): such a
// point toggles an even number of times. Tests run both scans against each other.
enum class PairScan : std::uint8_t { Boxed, Every };

struct RayStats {
  std::uint64_t tests = 0;    // pairs that reached the even-odd test
  std::uint64_t skipped = 0;  // of those, settled by the box alone
};

// Marks, against the normals as read, every surface whose ray from its centroid along its
// normal crosses an odd number of its zone's other surfaces while the normal leans towards the
// zone's reference point; then reverses each marked surface (its own copy) and negates its
// normal, counting NormalFlipped. Returns the marked records in marking order.
std::vector<std::size_t> orient_zone_normals(SurfaceStage& surfaces, std::size_t zone_count,
                                             WarningCollector& warnings,
                                             PairScan scan = PairScan::Boxed,
                                             RayStats* stats = nullptr);

struct SpaceBoundaryRecord {
  std::string_view surface_id_ref;  // views the tree's text
  std::uint32_t zone = 0;
  Polygon polygon;
};

// The second-level SpaceBoundary children of every Space with a PlanarGeometry and a PolyLoop.
std::vector<SpaceBoundaryRecord> read_space_boundaries(ReadContext& ctx, const DocumentZones& zones);

// Per zone, the summed area of the boundaries that name one of its own floors (by the floor's
// id with every trailing "#2" removed); nothing for a zone without such a boundary.
std::vector<std::optional<double>> boundary_floor_areas(
    const SurfaceStage& surfaces, std::span<const SpaceBoundaryRecord> boundaries,
    std::size_t zone_count);

// The four integers of a surface's duplicate key: centroid and area, each times 100, rounded
// half away from zero, saturating, NaN to 0.
struct DuplicateKey {
  std::int64_t x = 0, y = 0, z = 0, area = 0;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const DuplicateKey& k) {
    return H::combine(std::move(h), k.x, k.y, k.z, k.area);
  }
};

struct ZoneFigures {
  std::optional<double> floor_area;
  std::optional<double> volume;
  std::optional<double> ground_perimeter;
};

// The floor area from the stated Area, the boundary sum or the floors (starting from -0.0).
std::optional<double> zone_floor_area(const SurfaceStage& surfaces,
                                      std::span<const std::size_t> zone_surfaces,
                                      std::optional<double> stated,
                                      std::optional<double> boundary_area, std::string_view zone_id,
                                      WarningCollector& warnings);

// The shell volume when the surfaces close, reconciled with the stated Volume.
std::optional<double> zone_volume(const SurfaceStage& surfaces,
                                  std::span<const std::size_t> zone_surfaces,
                                  std::optional<double> stated, std::string_view zone_id,
                                  WarningCollector& warnings);

// The length of the ground floors' edges that lie on an outdoor wall; nothing without a ground
// floor.
std::optional<double> ground_perimeter(const SurfaceStage& surfaces,
                                       std::span<const std::size_t> zone_surfaces,
                                       PairScan scan = PairScan::Boxed);

// The zone walk: slivers, small surfaces, duplicates, floor area, volume and ground perimeter of
// every zone, in zone order; SmallSurfaces after the last zone.
std::vector<ZoneFigures> check_zones(const DocumentZones& zones, const SurfaceStage& surfaces,
                                     std::span<const std::optional<double>> boundary_areas,
                                     WarningCollector& warnings);

}  // namespace om::gbxml
