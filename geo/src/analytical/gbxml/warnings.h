/*
 * Defines the warning codes, their name and description rows, and WarningCollector, which stages
 * reach through ReadContext and feed with add or add_warning. The collector keeps one
 * WarningRecord per code in first-seen order, together with a per-code slot array that points into
 * those records. records() gives the records as stored, and lines() turns them into text using the
 * key and the description from the table. warning_code_name and warning_description look a code up
 * in kWarningRows through error_row and row_text.
 */
#pragma once
// The 33 warning codes of the gbXML reader and their collector. One table holds each code's
// name and description; a warning line's key is derived from the name (LengthUnitDefault gives
// length-unit-default), so names, keys and texts cannot drift apart.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_table.h"

namespace om::gbxml {

// A code indexes the collector's slot array directly, so each code's value must stay below Count.
enum class AnalyticalWarning : std::uint8_t {
  LengthUnitDefault,
  NorthRotationApplied,
  UnitUnknown,
  RectangularGeometryUsed,
  SurfaceNoGeometry,
  SurfaceIgnored,
  ShadeWithSpace,
  AdjacencyDangling,
  SurfaceNoSpace,
  SurfaceSameSpace,
  SurfaceTooManySpaces,
  AdjacencyOneSided,
  ExteriorTwoSpaces,
  ExposedToSun,
  Sliver,
  SmallSurfaces,
  DuplicateSurface,
  NormalFlipped,
  ZoneUnclosed,
  ZoneNoSurfaces,
  FloorAreaMismatch,
  FloorAreaFromGeometry,
  VolumeMismatch,
  VolumeFromGeometry,
  OpeningAirIgnored,
  OpeningNoGeometry,
  OpeningCoordinatesGuessed,
  OpeningLargerThanHost,
  OpeningNotCoplanar,
  WindowTypeDangling,
  ConstructionDangling,
  ConstructionIncomplete,
  PercentAsFraction,
  // Count is not a code and has no row; with Count at position 33, warnings.cpp's static_assert of
  // 33 rows gives one row per code.
  Count
};

// name is the mixed-case source that warning_line_key lowers into a line's key; text follows the
// count in each line.
struct WarningRow {
  AnalyticalWarning kind;
  std::string_view name;
  std::string_view text;  // the description
};

using W = AnalyticalWarning;
// Rows are listed in enum order. Renaming a row changes the key printed by lines(), because the
// key is derived from name.
inline constexpr WarningRow kWarningRows[] = {
    {W::LengthUnitDefault, "LengthUnitDefault",
     "no known root lengthUnit; coordinates read as metres"},
    {W::NorthRotationApplied, "NorthRotationApplied",
     "non-zero CADModelAzimuth: rotation applied clockwise per the XSD text (direction unverified "
     "on a real export)"},
    {W::UnitUnknown, "UnitUnknown", "values with an unknown unit attribute ignored"},
    {W::RectangularGeometryUsed, "RectangularGeometryUsed",
     "objects with no PlanarGeometry read from RectangularGeometry"},
    {W::SurfaceNoGeometry, "SurfaceNoGeometry", "surfaces with no usable geometry dropped"},
    {W::SurfaceIgnored, "SurfaceIgnored", "column or unknown surface types ignored"},
    {W::ShadeWithSpace, "ShadeWithSpace",
     "Shade surfaces that name a space (building surfaces exported as Shade?) read as shades"},
    {W::AdjacencyDangling, "AdjacencyDangling", "AdjacentSpaceId values that name no Space"},
    {W::SurfaceNoSpace, "SurfaceNoSpace", "surfaces with no valid adjacent space dropped"},
    {W::SurfaceSameSpace, "SurfaceSameSpace", "surfaces with the same space on both sides dropped"},
    {W::SurfaceTooManySpaces, "SurfaceTooManySpaces",
     "surfaces with more than 2 AdjacentSpaceId read with the first 2"},
    {W::AdjacencyOneSided, "AdjacencyOneSided",
     "interior surfaces with one valid space read as adiabatic"},
    {W::ExteriorTwoSpaces, "ExteriorTwoSpaces",
     "exterior surface types with two spaces read as interior (ids trusted)"},
    {W::ExposedToSun, "ExposedToSun", "surfaces with exposedToSun=\"true\" that are not outdoors"},
    {W::Sliver, "Sliver", "surfaces smaller than 0.01 m2 (slivers)"},
    {W::SmallSurfaces, "SmallSurfaces", "surfaces smaller than 0.5 m2 (a split curtain wall?)"},
    {W::DuplicateSurface, "DuplicateSurface", "duplicate surfaces in one zone"},
    {W::NormalFlipped, "NormalFlipped", "surface normals that pointed into their zone flipped"},
    {W::ZoneUnclosed, "ZoneUnclosed", "zones whose surfaces do not close"},
    {W::ZoneNoSurfaces, "ZoneNoSurfaces", "zones with no surface"},
    {W::FloorAreaMismatch, "FloorAreaMismatch",
     "zones whose floor-polygon area differs from the Area attribute (used) by more than 5 %"},
    {W::FloorAreaFromGeometry, "FloorAreaFromGeometry",
     "zones with no Area attribute; floor area from the floor polygons"},
    {W::VolumeMismatch, "VolumeMismatch",
     "zones whose shell volume differs from the Volume attribute (used) by more than 5 %"},
    {W::VolumeFromGeometry, "VolumeFromGeometry",
     "zones with no Volume attribute; volume from the closed shell"},
    {W::OpeningAirIgnored, "OpeningAirIgnored", "Air openings ignored"},
    {W::OpeningNoGeometry, "OpeningNoGeometry", "openings with no usable geometry dropped"},
    {W::OpeningCoordinatesGuessed, "OpeningCoordinatesGuessed",
     "openings with no coordinatesAbsolute and local coordinates read as relative to the host"},
    {W::OpeningLargerThanHost, "OpeningLargerThanHost", "openings larger than their host surface"},
    {W::OpeningNotCoplanar, "OpeningNotCoplanar",
     "openings not in the plane of their host surface (> 0.05 m)"},
    {W::WindowTypeDangling, "WindowTypeDangling",
     "windowTypeIdRef values that name no WindowType"},
    {W::ConstructionDangling, "ConstructionDangling",
     "constructionIdRef values that name no Construction"},
    {W::ConstructionIncomplete, "ConstructionIncomplete",
     "constructions with a layer that has no R-value and no Thickness/Conductivity; no r written"},
    {W::PercentAsFraction, "PercentAsFraction",
     "unit=\"Percent\" values of at most 1 read as fractions"},
};

constexpr std::string_view warning_code_name(AnalyticalWarning code) {
  return error_row<kWarningRows>(code).name;
}
constexpr std::string_view warning_description(AnalyticalWarning code) {
  return row_text<kWarningRows>(code);
}

// The name as lower-case words joined by "-".
std::string warning_line_key(AnalyticalWarning code);

// count starts at the first add's n and grows by each later n; code is Count only in a
// default-built record.
struct WarningRecord {
  std::uint64_t count = 0;
  AnalyticalWarning code = AnalyticalWarning::Count;
  std::string subject;  // the first occurrence's; may be empty
};

// Records in order of first occurrence; a code has at most one record.
class WarningCollector {
 public:
  // n = 0 does nothing; a known code grows by n and keeps its first subject.
  void add_warning(AnalyticalWarning code, std::uint64_t n, std::string_view subject);
  // One occurrence; the subject is kept only when this is the code's first occurrence.
  void add(AnalyticalWarning code, std::string_view subject) { add_warning(code, 1, subject); }

  const std::vector<WarningRecord>& records() const { return records_; }

  // "{key}: {count} {description}" and " (first: {subject})" when the subject is not empty.
  std::vector<std::string> lines() const;

 private:
  // Grows by one record per distinct code, so it holds at most 33 entries, within the int8_t range
  // of the slots.
  std::vector<WarningRecord> records_;
  // Each code's record, -1 before its first occurrence.
  std::array<std::int8_t, kKindCount<AnalyticalWarning>> slot_ = [] {
    // Filled with -1 after value-initialisation: left at zero, every code would appear to own
    // record 0.
    std::array<std::int8_t, kKindCount<AnalyticalWarning>> a{};
    a.fill(-1);
    return a;
  }();
};

}  // namespace om::gbxml
