/*
 * Turns each daylight refusal kind into a metadata-invalid ResultError whose detail is a fixed
 * prefix followed by that kind's row text with its placeholders filled. Four constant tables pair
 * the enum values with their texts. The frame, table and JSON builders look a row up with
 * row_text, fill it through format_message and hand the result to prefixed. The two reader
 * functions return the bare or key-filled row text with no prefix and no error wrapper. Nothing is
 * shared between calls except the constant tables.
 */
#include "binary_result/daylight/daylight_refusal.h"

#include <utility>

#include "core/error_table.h"
#include "core/message.h"

namespace om::result {
namespace {

// Prefix of the refusals raised when a frame is read, so BuildingIdsRepeat becomes "daylight
// frame: building ids repeat" before the metadata-invalid wrapper adds its own words.
constexpr std::string_view kFramePrefix = "daylight frame: ";
// Prefix of the encoder's refusals.
constexpr std::string_view kTablePrefix = "daylight table: ";
// This begins with the table prefix, so a refusal from the worker JSON reader reads as one more
// table refusal with a narrower heading.
constexpr std::string_view kJsonPrefix = "daylight table: JSON result: ";

// Filled from {text, Quoted{group key}, count}.
constexpr ErrorRow<DaylightFrameRefusal> kFrameRows[] = {
    {DaylightFrameRefusal::Metadata, "metadata: {0}"},
    {DaylightFrameRefusal::SchemaVersion, "unsupported schemaVersion"},
    {DaylightFrameRefusal::StringOffsets, "{0} offsets do not span the bytes"},
    {DaylightFrameRefusal::StringNotUtf8, "{0} is not UTF-8"},
    {DaylightFrameRefusal::SingleLayout, "the single layout has one group with key \"\""},
    {DaylightFrameRefusal::BuildingsOutsideLayout, "only the buildings layout has buildings"},
    {DaylightFrameRefusal::ChunkHeader, "a chunk is one floors group with a finite header"},
    {DaylightFrameRefusal::GroupOffsets, "{0} offsets are not 0..{2} ascending"},
    {DaylightFrameRefusal::BuildingIdsRepeat, "building ids repeat"},
    {DaylightFrameRefusal::BuildingOrder, "group buildings are not in building order"},
    {DaylightFrameRefusal::GroupKeysRepeat, "group keys repeat within their parent"},
    {DaylightFrameRefusal::RoomsBlock, "group {1}: rooms block is not canonical"},
    {DaylightFrameRefusal::RoomRow, "group {1}: a room row is invalid"},
    {DaylightFrameRefusal::RoomMetaRow, "a room-meta row carries statistics"},
    {DaylightFrameRefusal::ChunkSensor, "a chunk sensor breaks the df / df-base rule"},
    {DaylightFrameRefusal::RoomSensors, "a room's sensors differ from its sensor count"},
};

// Filled from {text, Quoted{group key}}.
constexpr ErrorRow<DaylightTableRefusal> kTableRows[] = {
    {DaylightTableRefusal::NoBuilding, "a group has no building"},
    {DaylightTableRefusal::BuildingOrder, "group buildings are not in building order"},
    {DaylightTableRefusal::SingleLayout, "the single layout has one group with key \"\""},
    {DaylightTableRefusal::BuildingsOutsideLayout, "only the buildings layout has buildings"},
    {DaylightTableRefusal::BuildingIdsNotUnique, "building ids must be unique"},
    {DaylightTableRefusal::GroupKeysNotUnique, "group keys must be unique within their parent"},
    {DaylightTableRefusal::ChunkWithoutHeader, "chunk columns need the chunk header"},
    {DaylightTableRefusal::ChunkShape, "a chunk is one floors group with chunk columns"},
    {DaylightTableRefusal::ChunkGroupMeans, "a chunk group has no means"},
    {DaylightTableRefusal::ColumnLengths, "group {1}: column lengths differ"},
    {DaylightTableRefusal::RoomsWithoutCodes, "group {1}: rooms without room codes"},
    {DaylightTableRefusal::MeanDfNotFinite, "mean-df is not finite"},
    {DaylightTableRefusal::MeanDfAllNotFinite, "mean-df-all is not finite"},
    {DaylightTableRefusal::RoomIdsRepeat, "group {1}: room ids repeat"},
    {DaylightTableRefusal::RoomStatisticInfinite, "a room statistic is infinite"},
    {DaylightTableRefusal::RoomMetaRow, "a room-meta row carries statistics"},
    {DaylightTableRefusal::RoomSensors, "group {1}: a room's sensors differ from its sensor count"},
    {DaylightTableRefusal::TooManyRooms, "more than 65 535 rooms"},
    {DaylightTableRefusal::StringTableTooLarge, "a string table is over 4 GiB"},
    {DaylightTableRefusal::DfNotF32, "df {0} has no exact f32 form"},
    {DaylightTableRefusal::DfAndDfBase, "a sensor has both df and df-base"},
    {DaylightTableRefusal::NoDf, "a sensor has no df"},
    {DaylightTableRefusal::CoordinateNotFinite, "a coordinate is not finite"},
    {DaylightTableRefusal::RoomCodeWithoutRow, "a room code has no room row"},
    {DaylightTableRefusal::ChunkValueNotFinite, "a chunk value is not finite"},
};

// Filled from {text, member name}. "{floors}" is no placeholder: it is part of the text.
constexpr ErrorRow<DaylightJsonRefusal> kJsonRows[] = {
    {DaylightJsonRefusal::NotUtf8, "not UTF-8"},
    {DaylightJsonRefusal::NotObject, "not an object with unique keys: {0}"},
    {DaylightJsonRefusal::DocumentTooLarge, "not an object with unique keys: document too large"},
    {DaylightJsonRefusal::UnknownRootKey, "unknown root key {0}"},
    {DaylightJsonRefusal::BuildingNotFloors, "a building is not {floors}"},
    {DaylightJsonRefusal::UnknownGroupKey, "unknown group key {0}"},
    {DaylightJsonRefusal::NoOutput, "a group has no output"},
    {DaylightJsonRefusal::Member, "{1}: {0}"},
    {DaylightJsonRefusal::NoMinLegend, "no min-legend"},
    {DaylightJsonRefusal::NoMaxLegend, "no max-legend"},
    {DaylightJsonRefusal::DifferentLegends, "groups have different legends"},
    {DaylightJsonRefusal::KeyMix, "the group keys mix final and chunk fields"},
    {DaylightJsonRefusal::RoomKey, "the room key is not on every sensor of a group with rooms"},
    {DaylightJsonRefusal::ChunkKeys, "chunk keys and the chunk header disagree"},
    {DaylightJsonRefusal::RoomWithoutSensors, "a room has no sensors"},
    {DaylightJsonRefusal::RoomWithoutRow, "a sensor's room has no row"},
};

// Filled from {key}.
constexpr ErrorRow<DaylightReaderText> kReaderRows[] = {
    {DaylightReaderText::ExpectObject, "a JSON object"},
    {DaylightReaderText::ExpectOutputArray, "an output array"},
    {DaylightReaderText::ExpectSensorObject, "a sensor object"},
    {DaylightReaderText::ExpectNumber, "a JSON number"},
    {DaylightReaderText::NotNumber, "not a JSON number"},
    {DaylightReaderText::KeyRepeats, "key {0} repeats"},
    {DaylightReaderText::UnknownSensorKey, "unknown sensor key {0}"},
    {DaylightReaderText::TooManyGroupRooms, "more than 65 535 rooms in one group"},
};

// Joins prefix and detail into one owned string and wraps it as a metadata-invalid error. Every
// builder below ends here, so all daylight refusals share that one error kind.
ResultError prefixed(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return ResultError::metadata_invalid(std::move(text));
}

}  // namespace

// Takes an already composed detail as it stands, with no table lookup and no placeholder filling.
ResultError daylight_frame_refusal(std::string_view detail) {
  return prefixed(kFramePrefix, detail);
}

// Fills the frame row from three arguments: text as {0}, the key wrapped in Quoted as {1} and
// count as {2}. For example, GroupOffsets with text "group sensor" and count 12 gives "daylight
// frame: group sensor offsets are not 0..12 ascending".
ResultError daylight_frame_refusal(DaylightFrameRefusal kind, std::string_view text,
                                   std::string_view key, std::uint64_t count) {
  return prefixed(kFramePrefix,
                  format_message(row_text<kFrameRows>(kind), {text, Quoted{key}, count}));
}

// Same scheme without a count: text fills {0} and the quoted group key fills {1}. ColumnLengths
// therefore needs the key, and DfNotF32 needs the df's text.
ResultError daylight_table_refusal(DaylightTableRefusal kind, std::string_view text,
                                   std::string_view key) {
  return prefixed(kTablePrefix, format_message(row_text<kTableRows>(kind), {text, Quoted{key}}));
}

// Raw-detail form for the JSON reader, used when the message arrives whole from another reader.
ResultError daylight_json_refusal(std::string_view detail) {
  return prefixed(kJsonPrefix, detail);
}

// The member name goes in unquoted as {1}, unlike the group key of the other tables. Member with
// text m and member "output" yields "daylight table: JSON result: output: m".
ResultError daylight_json_refusal(DaylightJsonRefusal kind, std::string_view text,
                                  std::string_view member) {
  return prefixed(kJsonPrefix, format_message(row_text<kJsonRows>(kind), {text, member}));
}

// Returns the row text as stored, with any placeholder left in place. It suits the expectation
// rows, which have none, and lets the JSON reader put them in its own type messages.
std::string_view daylight_reader_text(DaylightReaderText kind) {
  return row_text<kReaderRows>(kind);
}

// Fills {0} with the key as given, unquoted. It returns a plain string rather than a ResultError
// because the reader reports the text as its own message, at its own position.
std::string daylight_reader_message(DaylightReaderText kind, std::string_view key) {
  return format_message(row_text<kReaderRows>(kind), {key});
}

}  // namespace om::result
