/*
 * Renders WireError text. Each static factory places its numbers in a_ and b_, a coordinate in
 * value_, or a string in text_, and leaves the rest zero or empty. message() passes all five to
 * the kind's template, which uses the positions its kind sets. wire_index_error_text shortens the
 * NotWireIndex refusal to a fixed phrase and leaves every other kind's text unchanged.
 */
#include "errors/wire_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = WireErrorKind;

// Spliced into several templates by adjacent string literal concatenation, and undefined right
// after the table.
#define OM_WIRE_DOC "docs/binary-wire-format.md"

// Every template is filled from {a, b, value, text, text quoted}.
constexpr ErrorRow<WireErrorKind> kRows[] = {
    {K::InvalidBase64, "invalid base64 in packed payload: {3}"},
    {K::PayloadLength, "packed payload byte length {0} is not a multiple of {1}"},
    {K::CoordinatesLength, "coordinates length {0} is not a multiple of 3"},
    {K::GroupOffsets,
     "geometry group offsets must ascend and end at the coordinate count ({0} meshes described, "
     "{1} coordinate values in the buffer)"},
    {K::IndicesLength, "indices length {0} is not a multiple of 3"},
    {K::NotTileLocal,
     "coordinate {2} is not a finite tile-local value (require |coord| < 1e5): recenter via "
     "frame::recenter_f32 before packing (rule 5)"},
    {K::IndexBeyondI32,
     "index {0} is out of the portable packed range (require index < 2^31): the wire dtype is "
     "i32, so a larger value reads as negative in signed decoders (C#, Java) \xE2\x80\x94 see " OM_WIRE_DOC
     " \xC2\xA7" "2.1"},
    {K::IndexOutOfRange, "index {0} out of range: the mesh has {1} vertices"},
    {K::IndexBeyondU32,
     "index {0} does not fit the 32-bit wire index domain (require index <= 4294967295): an "
     "`indices_bin` element is four bytes, so a JSON `indices` value above that has no binary "
     "twin and cannot be carried. Rejected rather than narrowed \xE2\x80\x94 `as u32` WRAPPED, "
     "turning 2^32 into vertex 0, which then passed the vertex bounds check, so a malformed mesh "
     "was accepted and content-hashed as though it were a different, valid one (" OM_WIRE_DOC
     " \xC2\xA7" "2.1)"},
    {K::NotWireIndex,
     "{3} is not a wire index: an `indices` element must be a non-negative JSON integer. Rejected "
     "rather than SKIPPED \xE2\x80\x94 an `indices` array is FLAT, so dropping one element shifts "
     "every later index by one position and the remainder re-triples into DIFFERENT triangles "
     "that are still structurally valid: wrong geometry simulated, no error raised anywhere "
     "(deviation D30)"},
    {K::UnknownCategory,
     "categorical value {4} is not in the fixed Lawson legend [A,B,C,D,E,S,S15,S20]: the legend "
     "is append-only and bound to the u8 dtype TAG, so a value outside it came from a newer "
     "emitter than this decoder \xE2\x80\x94 refusing to invent a class (" OM_WIRE_DOC
     " \xC2\xA7" "3.4c, \xC2\xA7" "1.6)"},
    {K::ValueCountMismatch,
     "decoded {0} values but the sibling metadata says {1}: allocate from the VALIDATED metadata "
     "(nu*nv, shape), never from blob length (" OM_WIRE_DOC " \xC2\xA7" "1.7)"},
    {K::UnknownBinEncoding,
     "unknown *_bin_encoding tag {4}: a v1 decoder MUST hard-error on an encoding it cannot apply "
     "\xE2\x80\x94 never read a deflate blob as raw (" OM_WIRE_DOC " \xC2\xA7" "1.6)"},
    {K::DecodedTooLarge,
     "decoded *_bin blob is {0} bytes, above the configured decoded-byte limit of {1} bytes"},
    {K::InflateFailed, "failed to inflate a deflate-encoded *_bin blob: {3}"},
    {K::NotHashable,
     "not hashable: {3}. A content hash that silently accepted a malformed input would partition "
     "the cache instead of failing (geo_hash)"},
    {K::RectangleLength,
     "rectangle buffer length {0} is not a multiple of 4 (west, south, east, north)"},
};

#undef OM_WIRE_DOC

}  // namespace

WireError WireError::invalid_base64(std::string e) {
  // The decoder text goes to text_ and is read raw as {3}.
  return {WireErrorKind::InvalidBase64, 0, 0, 0, std::move(e)};
}
WireError WireError::payload_length(std::uint64_t length, std::uint64_t lane) {
  // lane is the divisor the length must match. For example, payload_length(10, 4) renders "packed
  // payload byte length 10 is not a multiple of 4".
  return {WireErrorKind::PayloadLength, length, lane};
}
WireError WireError::coordinates_length(std::uint64_t count) {
  return {WireErrorKind::CoordinatesLength, count};
}
WireError WireError::group_offsets(std::uint64_t meshes, std::uint64_t count) {
  return {WireErrorKind::GroupOffsets, meshes, count};
}
WireError WireError::indices_length(std::uint64_t count) {
  return {WireErrorKind::IndicesLength, count};
}
WireError WireError::not_tile_local(double value) {
  // The offending coordinate goes to value_ and fills {2}; a_ and b_ stay zero.
  return {WireErrorKind::NotTileLocal, 0, 0, value};
}
WireError WireError::index_beyond_i32(std::uint32_t index) {
  // The 32-bit index is widened into a_ for {0}.
  return {WireErrorKind::IndexBeyondI32, index};
}
WireError WireError::index_out_of_range(std::uint32_t index, std::uint64_t count) {
  return {WireErrorKind::IndexOutOfRange, index, count};
}
WireError WireError::index_beyond_u32(std::uint64_t value) {
  // Takes a 64-bit value, unlike index_beyond_i32, so an index of 2^32 or more reaches the message
  // intact instead of wrapping.
  return {WireErrorKind::IndexBeyondU32, value};
}
WireError WireError::not_wire_index(std::string description) {
  // The description is shown raw as {3}, but wire_index_error_text replaces this whole message
  // with kNonIntegerIndex.
  return {WireErrorKind::NotWireIndex, 0, 0, 0, std::move(description)};
}
WireError WireError::unknown_category(std::string label) {
  // The label is shown quoted as {4}.
  return {WireErrorKind::UnknownCategory, 0, 0, 0, std::move(label)};
}
WireError WireError::value_count_mismatch(std::uint64_t decoded, std::uint64_t declared) {
  // decoded fills {0} and declared fills {1}.
  return {WireErrorKind::ValueCountMismatch, decoded, declared};
}
WireError WireError::unknown_bin_encoding(std::string tag) {
  // The tag is shown quoted as {4}.
  return {WireErrorKind::UnknownBinEncoding, 0, 0, 0, std::move(tag)};
}
WireError WireError::decoded_too_large(std::uint64_t size, std::uint64_t limit) {
  // size and limit go to a_ and b_ as {0} and {1}.
  return {WireErrorKind::DecodedTooLarge, size, limit};
}
WireError WireError::inflate_failed(std::string reason) {
  return {WireErrorKind::InflateFailed, 0, 0, 0, std::move(reason)};
}
WireError WireError::not_hashable(std::string reason) {
  return {WireErrorKind::NotHashable, 0, 0, 0, std::move(reason)};
}
WireError WireError::rectangle_length(std::uint64_t count) {
  return {WireErrorKind::RectangleLength, count};
}

std::string WireError::message() const {
  // value_ is the only floating-point argument; the string kinds leave a_, b_ and value_ at zero.
  return format_message(row_text<kRows>(kind_),
                        {a_, b_, value_, std::string_view(text_), Quoted{text_}});
}

std::string wire_index_error_text(const WireError& error) {
  // For example, a NotWireIndex error yields just kNonIntegerIndex here, while
  // index_out_of_range(9, 4) yields "index 9 out of range: the mesh has 4 vertices".
  if (error.kind() == WireErrorKind::NotWireIndex) return std::string(kNonIntegerIndex);
  return error.message();
}

}  // namespace om
