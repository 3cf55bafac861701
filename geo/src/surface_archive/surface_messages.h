#pragma once
// The messages of the surface reader (header checks, member checks, frame route) and of the
// schema 2 writer, one table.
// Each reaches the host as a plain-message SurfaceResultError, the text alone. Every template is
// filled from {id, member, index or count, second index}; the id is shown as it is, unquoted.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::surface_archive {

enum class SurfaceMessage : std::uint8_t {
  NotVector,
  VectorComponent,
  NotFinite,
  NotPositive,
  NotU32,
  CellCount,
  NotObject,
  CellsExpected,
  ListElement,
  IncompleteTriangles,
  TriangleNumber,
  RetiredSurfaceField,
  TriangleOffsetRange,
  // The schema 2 writer: what a surface result carries that the frame has no place for.
  ExtraSurfaceField,
  NullMember,
  AggregatesNotObject,
  NoBuildings,
  AggregatesExtra,
  BuildingNotObject,
  BuildingExtraField,
  BuildingMissing,
  BuildingNotNumber,
  WarningsNotArray,
  WarningsEmpty,
  WarningsNotStrings,
  NoSurfaceResult,
  Count
};

std::string surface_message(SurfaceMessage kind, std::string_view id, std::string_view member = {},
                            std::uint64_t a = 0, std::uint64_t b = 0);

}  // namespace om::surface_archive
