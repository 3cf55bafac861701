#pragma once
// Every text of the parts of a daylight-factor request: planning, part request bodies, the
// object entries and message forms they share, and the interior binary route. Written only from
// these rows; ids and keys inside a message stand in the quoted form (core/message.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::interior {

enum class PartsText : std::uint8_t {
  // planning
  TargetBelowOne,
  FloorsKeyTwice,
  BuildingKeyTwice,
  UntaggedBuildingRow,
  // object entries, labels and bodies
  NotJsonObject,
  RequestLabel,
  BuildingsLabel,
  BuildingLabel,
  PartLabel,
  NoFloorsList,
  RangeWithoutFloor,
  NoBuildingsObject,
  // the interior binary route
  NoBinaryRoute,
  NotOnRoute,
  SceneNotObject,
  EntityNotObject,
  EntityRefusal,
  CoordinatesEncoding,
  IndicesEncoding,
  OneArm,
  CoordinatesArm,
  CoordinatesNotFinite,
  IndicesArm,
  BinArmScalars,
  NoGeometryGroup,
  TooManyMeshes,
  MetadataTooLarge,
  Count,
};

// Filled from {text 0, text 1, text 2, quoted 3, quoted 4, integer 5, integer 6}; a row shows
// the ones it names.
inline constexpr ErrorRow<PartsText> kPartsTexts[] = {
    {PartsText::TargetBelowOne, "the part sensor target must be at least 1"},
    {PartsText::FloorsKeyTwice,
     "floors names the result key {3} twice; the request stays one part"},
    {PartsText::BuildingKeyTwice,
     "building {3} names the result key {4} twice; the request stays one part"},
    {PartsText::UntaggedBuildingRow, "buildings tier tags every row"},
    {PartsText::NotJsonObject, "{0} is not a JSON object: {1}"},
    {PartsText::RequestLabel, "the request"},
    {PartsText::BuildingsLabel, "buildings"},
    {PartsText::BuildingLabel, "building {3}"},
    {PartsText::PartLabel, "part {0}"},
    {PartsText::NoFloorsList, "the part names floors but the request has no floors list"},
    {PartsText::RangeWithoutFloor, "a range part always names its one floor"},
    {PartsText::NoBuildingsObject,
     "the part targets buildings but the request has no buildings object"},
    {PartsText::NoBinaryRoute, "{0} has no interior binary route"},
    {PartsText::NotOnRoute,
     "{0} is not on the interior binary route yet; send the request as JSON"},
    {PartsText::SceneNotObject, "{0} must be an object"},
    {PartsText::EntityNotObject, "{0} entity {1} must be an object"},
    {PartsText::EntityRefusal, "{0} entity {1}: {2}"},
    {PartsText::CoordinatesEncoding, "coordinates_bin_encoding other than raw"},
    {PartsText::IndicesEncoding, "indices_bin_encoding other than raw"},
    {PartsText::OneArm, "one mesh arm without the other"},
    {PartsText::CoordinatesArm, "coordinates need one non-empty arm"},
    {PartsText::CoordinatesNotFinite, "coordinates must be finite numbers"},
    {PartsText::IndicesArm, "indices need one non-empty arm"},
    {PartsText::BinArmScalars, "a _bin arm must hold whole four-byte scalars"},
    {PartsText::NoGeometryGroup, "the request has no {0} geometry group"},
    {PartsText::TooManyMeshes, "{5} entities exceed the server's maxMeshes {6}"},
    {PartsText::MetadataTooLarge, "the frame metadata exceeds the server's maxMetadataBytes"},
};

inline std::string parts_text(PartsText kind, std::string_view a = {}, std::string_view b = {},
                              std::string_view c = {}) {
  return format_message(row_text<kPartsTexts>(kind),
                        {a, b, c, Quoted{}, Quoted{}, std::uint64_t{0}, std::uint64_t{0}});
}

// A row whose placeholders are ids or keys in the quoted form.
inline std::string parts_text_quoted(PartsText kind, std::string_view q0,
                                     std::string_view q1 = {}) {
  return format_message(row_text<kPartsTexts>(kind),
                        {std::string_view{}, std::string_view{}, std::string_view{}, Quoted{q0},
                         Quoted{q1}, std::uint64_t{0}, std::uint64_t{0}});
}

inline std::string parts_text_n(PartsText kind, std::uint64_t n0, std::uint64_t n1) {
  return format_message(row_text<kPartsTexts>(kind),
                        {std::string_view{}, std::string_view{}, std::string_view{}, Quoted{},
                         Quoted{}, n0, n1});
}

}  // namespace om::interior
