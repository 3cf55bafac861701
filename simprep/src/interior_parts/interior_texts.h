/*
 * Holds the interior path's message rows, one per InteriorText kind, and two helpers that look up
 * a kind's row and fill its numbered places. interior_text fills text places only. interior_text_n
 * fills one text place and up to three integers. The places a row names decide which helper a
 * caller uses.
 */
#pragma once
// Every text of the interior daylight counting path: refusals, labels and the grid-size
// warning. They reproduce the worker's own texts for the same faults, so a refused floor reads
// the same whether the kernel or the worker judged it; they are written only from these rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::interior {

// Names each message row. Every kind before Count has exactly one row in kInteriorTexts, listed in
// the same order as the kinds. The one-byte underlying type leaves room for 256 kinds.
enum class InteriorText : std::uint8_t {
  NotJson,
  NotObject,
  NotNumber,
  // The only warning among these rows: {0} is the grid-size as given and {1} is the default used
  // in its place.
  GridSizeWarning,
  Base64,
  ByteLength,
  CoordinatesNotArray,
  NonNumericCoordinate,
  MissingCoordinates,
  CoordinatesLength,
  IndicesNotArray,
  NonIntegerIndex,
  MissingIndices,
  IndicesLength,
  // The one mesh row with an integer place, so it is built through interior_text_n with the index
  // in n0.
  IndexOutOfRange,
  NoFloorBarriers,
  NoValidFloorGeometries,
  // With n0 = 5, n1 = 3 and n2 = 2 this reads "floor index 5 out of range: building has 3
  // storey(s) (0..2)".
  FloorIndexOutOfRange,
  UuidNotFound,
  NotAFloor,
  NullSelector,
  NonIntegerFloorIndex,
  UnsupportedSelector,
  NoFloorVertices,
  TooFine,
  FloorsInvalid,
  SensorPointsInvalid,
  SensorSurfacesInvalid,
  BuildingsInvalid,
  TargetNotString,
  TargetUnknown,
  BuildingFloorsNotList,
  // Prefixes a label to another text, e.g. "floor 2" and "no floor vertices to bound" give "floor
  // 2: no floor vertices to bound".
  Labelled,
  // BarrierLabel and FloorLabel fill the same text, so a label reads "floor {0}" whichever kind
  // built it.
  BarrierLabel,
  FloorLabel,
  SurfaceLabel,
  BuildingLabel,
  // Not a message; as the last enumerator its value is the number of kinds before it.
  Count,
};

// Filled from {text 0, text 1, text 2, text 3, integer 4, integer 5, integer 6}; a row shows the ones it
// names.
inline constexpr ErrorRow<InteriorText> kInteriorTexts[] = {
    {InteriorText::NotJson, "the request is not JSON: {0}"},
    {InteriorText::NotObject, "the request is not a JSON object"},
    {InteriorText::NotNumber, "{0} is not a number"},
    {InteriorText::GridSizeWarning,
     "grid-size {0} is not a positive finite number in meters; using the default {1} m"},
    {InteriorText::Base64, "{0}: {1} base64: {2}"},
    {InteriorText::ByteLength, "{0}: {1} byte length not divisible by 4"},
    {InteriorText::CoordinatesNotArray, "{0}: coordinates not an array"},
    {InteriorText::NonNumericCoordinate, "{0}: non-numeric coordinate"},
    {InteriorText::MissingCoordinates, "{0}: missing payload.coordinates"},
    {InteriorText::CoordinatesLength, "{0}: coordinates length not divisible by 3"},
    {InteriorText::IndicesNotArray, "{0}: indices not an array"},
    {InteriorText::NonIntegerIndex, "{0}: non-integer index"},
    {InteriorText::MissingIndices, "{0}: missing payload.indices"},
    {InteriorText::IndicesLength, "{0}: indices length not divisible by 3"},
    {InteriorText::IndexOutOfRange, "{0}: index {4} out of range"},
    {InteriorText::NoFloorBarriers, "No floor barriers found in the model"},
    {InteriorText::NoValidFloorGeometries, "No valid floor geometries found"},
    {InteriorText::FloorIndexOutOfRange,
     "floor index {4} out of range: building has {5} storey(s) (0..{6})"},
    {InteriorText::UuidNotFound, "Floor UUID '{0}' not found in barriers"},
    {InteriorText::NotAFloor, "Barrier {0} is not a floor (category: {1})"},
    {InteriorText::NullSelector, "floor None: Either floor_index or floor_uuid must be provided"},
    {InteriorText::NonIntegerFloorIndex, "non-integer floor index {0}"},
    {InteriorText::UnsupportedSelector, "unsupported floor selector {0}"},
    {InteriorText::NoFloorVertices, "no floor vertices to bound"},
    {InteriorText::TooFine,
     "grid-size {0} m is too fine for a floor {1} x {2} m (over {3} raw grid points before "
     "floor-hit filtering) \u2014 use a coarser grid-size"},
    {InteriorText::FloorsInvalid,
     "floors must be a non-empty list of floor-index integers or floor-uuid strings"},
    {InteriorText::SensorPointsInvalid,
     "sensor-points must be a non-empty list of [x, y, z] coordinates"},
    {InteriorText::SensorSurfacesInvalid,
     "sensor-surfaces must be a non-empty object keyed by surface id"},
    {InteriorText::BuildingsInvalid, "buildings must be a non-empty object keyed by building id"},
    {InteriorText::TargetNotString, "target must be a building id (a string)"},
    {InteriorText::TargetUnknown, "target '{0}' is not a building of this request"},
    {InteriorText::BuildingFloorsNotList, "{0}: floors must be a list"},
    {InteriorText::Labelled, "{0}: {1}"},
    {InteriorText::BarrierLabel, "floor {0}"},
    {InteriorText::FloorLabel, "floor {0}"},
    {InteriorText::SurfaceLabel, "sensor-surface '{0}'"},
    {InteriorText::BuildingLabel, "building '{0}'"},
};

// The label of mesh refusals met while reading a selected floor or a sensor surface.
inline constexpr std::string_view kEntityLabel = "entity";

// Fills places 0 to 3 with a to d, so it suits rows that name only text places. Parameters left
// out stay empty. Example: NotAFloor with "b7" and "wall" gives "Barrier b7 is not a floor
// (category: wall)".
inline std::string interior_text(InteriorText kind, std::string_view a = {},
                                 std::string_view b = {}, std::string_view c = {},
                                 std::string_view d = {}) {
  return format_message(row_text<kInteriorTexts>(kind), {a, b, c, d});
}

// Fills place 0 with a, leaves places 1 to 3 empty and fills the integer places 4 to 6 with n0 to
// n2. Unused integers default to 0, so IndexOutOfRange needs only n0.
inline std::string interior_text_n(InteriorText kind, std::string_view a, std::int64_t n0,
                                   std::int64_t n1 = 0, std::int64_t n2 = 0) {
  return format_message(row_text<kInteriorTexts>(kind),
                        {a, std::string_view{}, std::string_view{}, std::string_view{}, n0, n1, n2});
}

}  // namespace om::interior
