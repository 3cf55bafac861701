/*
 * Holds the messages of the joins, one row per JoinText kind, and the helpers that fill them and
 * wrap them as refusals. A caller sets the places it needs in a JoinArgs by field name. join_text
 * formats the row and passes the two q fields as Quoted. merge_error and floor_error turn the text
 * into a FieldError marked FieldWord::Merge, which the joins return.
 */
#pragma once
// Every text of the joins of part results (worker JSON and daylight-points frames): the byte
// scanner's, the range chunk merges', the warnings of a range-split floor and the joins' own
// refusals. Ids and keys inside a message stand in the quoted form (core/message.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"
#include "interior_parts/field_error.h"

namespace om::interior {

// Names each join message. kJoinTexts has one row per kind before Count, in the same order as the
// kinds.
enum class JoinText : std::uint8_t {
  // the byte scanner
  ScanRefusal,
  // ScanRefusal's {1} place can take one of these bare scanner texts, giving e.g. "floor 3:
  // expected a string (byte 120)".
  Expected,
  ExpectedNumber,
  ExpectedString,
  UnterminatedString,
  InvalidUtf8,
  ExpectedObject,
  UnterminatedObject,
  NotInteger,
  NotNumber,
  // the range chunk merges
  FloorRefusal,
  NeitherDf,
  AfterSensor,
  TrailingBytes,
  ChunksDisagree,
  // With n5 = 100, n6 = 200 and n7 = 90 this reads "chunk range 100..200 does not continue from
  // 90".
  DoesNotContinue,
  TotalsDiffer,
  NotPlanned,
  RangesCover,
  Reassembled,
  RoomMeta,
  FieldNotNumber,
  NotAChunk,
  FramesCover,
  SensorRoomUnknown,
  // the warnings of a range-split floor
  NotPlannedRange,
  // Its text can fill the {0} of ClosedMesh or NoWindow, e.g. "room 'a' (b) has no window
  // attributed to it: no internal reflection".
  RoomLabel,
  ClosedMesh,
  NoWindow,
  FreeSensors,
  // the joins
  NoParts,
  // With n5 = 3 and n6 = 2 this reads "the plan has 3 parts, 2 results were given".
  ResultCount,
  WholeNotFloor,
  NoFloorsMap,
  FloorsNotObject,
  AnswersFloors,
  WarningsNotList,
  OtherKeysDiffer,
  RangeChunkWhole,
  WholeNotBuildings,
  NoBuildingsMap,
  BuildingsNotObject,
  BuildingsDiffer,
  BuildingKeysDiffer,
  NoBuilding,
  BuildingLabel,
  NoBuildingFloors,
  BuildingFloorsLabel,
  BuildingFloorsNotObject,
  BuildingAnswers,
  PartRefusal,
  ShapeDiffers,
  OtherFloors,
  OnePartChunk,
  NotBuildingsResult,
  NoFrame,
  // Not a message; its value is the number of kinds before it.
  Count,
};

// Filled from {text 0, text 1, text 2, quoted 3, quoted 4, integer 5, integer 6, integer 7}; a
// row shows the ones it names.
inline constexpr ErrorRow<JoinText> kJoinTexts[] = {
    {JoinText::ScanRefusal, "floor {0}: {1} (byte {5})"},
    {JoinText::Expected, "expected {3}"},
    {JoinText::ExpectedNumber, "expected a number"},
    {JoinText::ExpectedString, "expected a string"},
    {JoinText::UnterminatedString, "unterminated string"},
    {JoinText::InvalidUtf8, "invalid utf-8"},
    {JoinText::ExpectedObject, "expected an object"},
    {JoinText::UnterminatedObject, "unterminated object"},
    {JoinText::NotInteger, "{3} is not an integer"},
    {JoinText::NotNumber, "{3} is not a number"},
    {JoinText::FloorRefusal, "floor {0}: {1}"},
    {JoinText::NeitherDf, "sensor has neither df nor df-base"},
    {JoinText::AfterSensor, "expected , or ] after a sensor"},
    {JoinText::TrailingBytes, "trailing bytes after the chunk object"},
    {JoinText::ChunksDisagree, "chunks disagree on the floor-wide terms or the rooms"},
    {JoinText::DoesNotContinue, "chunk range {5}..{6} does not continue from {7}"},
    {JoinText::TotalsDiffer, "chunks disagree on the floor total: {5} vs {6}"},
    {JoinText::NotPlanned, "chunk range {5}..{6} is not the planned one"},
    {JoinText::RangesCover, "chunk ranges cover 0..{5}, the floor has {6} sensors"},
    {JoinText::Reassembled, "{5} sensors reassembled, the floor has {6}"},
    {JoinText::RoomMeta, "room-meta: {0}"},
    {JoinText::FieldNotNumber, "{0} {3} is not a number"},
    {JoinText::NotAChunk, "a part of a range floor is not a chunk"},
    {JoinText::FramesCover, "chunks cover 0..{5} with {6} sensors, the floor has {7}"},
    {JoinText::SensorRoomUnknown, "sensor room {3} is not in room-meta"},
    {JoinText::NotPlannedRange, "part {0} is not a planned range of this floor"},
    {JoinText::RoomLabel, "room '{0}' ({1})"},
    {JoinText::ClosedMesh,
     "{0} has no closed mesh: its internal reflection uses the floor-wide estimate"},
    {JoinText::NoWindow, "{0} has no window attributed to it: no internal reflection"},
    {JoinText::FreeSensors,
     "{5} sensor(s) lie in no room of spatialVolumes: their internal reflection uses the "
     "floor-wide estimate"},
    {JoinText::NoParts, "the plan has no parts"},
    {JoinText::ResultCount, "the plan has {5} parts, {6} results were given"},
    {JoinText::WholeNotFloor, "part {0} is a whole request, not a floor part"},
    {JoinText::NoFloorsMap, "{0}: the result has no floors map"},
    {JoinText::FloorsNotObject, "{0}: floors is not an object"},
    {JoinText::AnswersFloors, "{0}: the result answers floors {1}, the plan expects {2}"},
    {JoinText::WarningsNotList, "{0}: warnings is not a list of strings"},
    {JoinText::OtherKeysDiffer,
     "part {0}: keys other than floors and warnings differ from part {1}"},
    {JoinText::RangeChunkWhole, "a range chunk cannot be copied as a whole floor"},
    {JoinText::WholeNotBuildings, "part {0} is a whole request, not a buildings part"},
    {JoinText::NoBuildingsMap, "{0}: the result has no buildings map"},
    {JoinText::BuildingsNotObject, "{0}: buildings is not an object"},
    {JoinText::BuildingsDiffer, "part {0}: the buildings differ from part {1}"},
    {JoinText::BuildingKeysDiffer,
     "part {0}: keys other than buildings and warnings differ from part {1}"},
    {JoinText::NoBuilding, "part {0}: the result has no building {3}"},
    {JoinText::BuildingLabel, "{0}: building {3}"},
    {JoinText::NoBuildingFloors, "{0}: building {3} has no floors map"},
    {JoinText::BuildingFloorsLabel, "{0}: building {3} floors"},
    {JoinText::BuildingFloorsNotObject, "{0}: building {3} floors is not an object"},
    {JoinText::BuildingAnswers, "part {0}: building {3} answers floors {1}, the plan expects {2}"},
    {JoinText::PartRefusal, "part {0}: {1}"},
    {JoinText::ShapeDiffers, "part {0}: the result shape differs from part {1}"},
    {JoinText::OtherFloors, "part {0}: the result answers other floors than the plan expects"},
    {JoinText::OnePartChunk, "part {0}: a one-part plan has no range chunk"},
    {JoinText::NotBuildingsResult, "part {0}: the result is not a buildings result"},
    {JoinText::NoFrame, "the merged result has no frame: {0}"},
};

// The arguments a row may name; unnamed ones stay empty.
struct JoinArgs {
  // Text places 0 to 2, put in as given.
  std::string_view t0{}, t1{}, t2{};
  // Places 3 and 4. join_text wraps them in Quoted, so ids and keys appear in their quoted form
  // without the caller quoting them.
  std::string_view q3{}, q4{};
  // Integer places 5 to 7, for counts and sensor ranges; a place the row does not name is ignored.
  std::uint64_t n5 = 0, n6 = 0, n7 = 0;
};

// Builds the text from designated fields, e.g. NoBuilding with {.t0 = "1", .q3 = "B"} puts 1 at
// {0} and B's quoted form at {3}. The default JoinArgs suits rows with no places, such as NoParts.
inline std::string join_text(JoinText kind, const JoinArgs& a = {}) {
  return format_message(row_text<kJoinTexts>(kind),
                        {a.t0, a.t1, a.t2, Quoted{a.q3}, Quoted{a.q4}, a.n5, a.n6, a.n7});
}

// Marks a finished message with FieldWord::Merge; the other two helpers both end here.
inline FieldError merge_error(std::string message) { return {std::move(message), FieldWord::Merge}; }

inline FieldError merge_error(JoinText kind, const JoinArgs& a = {}) {
  // Formats and marks in one step, the form most join refusals use.
  return merge_error(join_text(kind, a));
}

// "floor {key}: {text}".
inline FieldError floor_error(std::string_view floor_key, std::string_view text) {
  // Example: floor key "2" with text "expected a number" gives "floor 2: expected a number".
  return merge_error(JoinText::FloorRefusal, {.t0 = floor_key, .t1 = text});
}

}  // namespace om::interior
