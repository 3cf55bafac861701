#pragma once
// The refusals of daylight frames and daylight JSON. Every one is a ResultError of the
// metadata-invalid kind ("result metadata is invalid: " and a detail); its detail is one row of
// the table of the rule's author, after that author's prefix:
//
//   the frame view          "daylight frame: "               DaylightFrameRefusal
//   the frame encoder       "daylight table: "               DaylightTableRefusal
//   the worker JSON reader  "daylight table: JSON result: "  DaylightJsonRefusal
//
// The worker JSON reader also raises texts of its own inside the value it reads, which the JSON
// reader reports as its own, with its position (DaylightReaderText).
//
// Each table is filled from one argument list, in this order: {0} a text (a string table's name,
// a key as written, another reader's message, a number's text), then the group key, quoted, as
// {1}, and the frame's counts as {2}; the JSON reader's table takes the member's name as {1}.

#include <cstdint>
#include <string>
#include <string_view>

#include "binary_result/result_error.h"

namespace om::result {

enum class DaylightFrameRefusal : std::uint8_t {
  Metadata,                // "metadata: {0}", {0} the JSON reader's message
  SchemaVersion,
  StringOffsets,           // {0} the string table's name
  StringNotUtf8,           // {0} the string table's name
  SingleLayout,
  BuildingsOutsideLayout,
  ChunkHeader,
  GroupOffsets,            // {0} "group sensor" or "group room", {2} N or R
  BuildingIdsRepeat,
  BuildingOrder,
  GroupKeysRepeat,
  RoomsBlock,              // {1} the group key
  RoomRow,                 // {1} the group key
  RoomMetaRow,
  ChunkSensor,
  RoomSensors,
  Count,
};

enum class DaylightTableRefusal : std::uint8_t {
  NoBuilding,
  BuildingOrder,
  SingleLayout,
  BuildingsOutsideLayout,
  BuildingIdsNotUnique,
  GroupKeysNotUnique,
  ChunkWithoutHeader,
  ChunkShape,
  ChunkGroupMeans,
  ColumnLengths,           // {1} the group key
  RoomsWithoutCodes,       // {1} the group key
  MeanDfNotFinite,
  MeanDfAllNotFinite,
  RoomIdsRepeat,           // {1} the group key
  RoomStatisticInfinite,
  RoomMetaRow,
  RoomSensors,             // {1} the group key
  TooManyRooms,
  StringTableTooLarge,
  DfNotF32,                // {0} the df in exponent notation
  DfAndDfBase,
  NoDf,
  CoordinateNotFinite,
  RoomCodeWithoutRow,
  ChunkValueNotFinite,
  Count,
};

enum class DaylightJsonRefusal : std::uint8_t {
  NotUtf8,
  NotObject,               // {0} the reader's message
  DocumentTooLarge,
  UnknownRootKey,          // {0} the key
  BuildingNotFloors,
  UnknownGroupKey,         // {0} the key
  NoOutput,
  Member,                  // "{1}: {0}", a member's value refused: {1} its name, {0} the message
  NoMinLegend,
  NoMaxLegend,
  DifferentLegends,
  KeyMix,
  RoomKey,
  ChunkKeys,
  RoomWithoutSensors,
  RoomWithoutRow,
  Count,
};

enum class DaylightReaderText : std::uint8_t {
  ExpectObject,            // what a type refusal expects
  ExpectOutputArray,
  ExpectSensorObject,
  ExpectNumber,
  NotNumber,               // a float that is not finite
  KeyRepeats,              // {0} the key
  UnknownSensorKey,        // {0} the key
  TooManyGroupRooms,
  Count,
};

// "daylight frame: {detail}" for a detail composed elsewhere (the metadata reader's message).
ResultError daylight_frame_refusal(std::string_view detail);
ResultError daylight_frame_refusal(DaylightFrameRefusal kind, std::string_view text = {},
                                   std::string_view key = {}, std::uint64_t count = 0);

ResultError daylight_table_refusal(DaylightTableRefusal kind, std::string_view text = {},
                                   std::string_view key = {});

// "daylight table: JSON result: {detail}".
ResultError daylight_json_refusal(std::string_view detail);
ResultError daylight_json_refusal(DaylightJsonRefusal kind, std::string_view text = {},
                                  std::string_view member = {});

// A reader text without placeholder, as it stands; and one filled with its key.
std::string_view daylight_reader_text(DaylightReaderText kind);
std::string daylight_reader_message(DaylightReaderText kind, std::string_view key);

}  // namespace om::result
