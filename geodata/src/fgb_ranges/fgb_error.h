#pragma once
// The one refusal of every FlatGeobuf read (layout probe, index step, range decode, whole file):
// a decode fault shown as "flatgeobuf decode: {text}", or a geometry the JSON reader refuses,
// shown as "decoded JSON invalid: {the reader's message}".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "json/json_error.h"

namespace om::fgb {

enum class FgbErrorKind : std::uint8_t {
  ShortPrefix,        // {0}: bytes given
  NotFlatGeobuf,
  IllegalHeaderSize,  // {0}: declared header length
  HeaderInvalid,
  HeaderTruncated,    // {0}: bytes needed, {1}: bytes given
  IndexOverflow,      // {0}: features, {1}: node size
  NoIndex,
  CorruptIndex,       // {0}: node
  NodeSizeOne,
  MissingMagic,
  FillBuffer,
  IndexMissing,
  FeatureTooLarge,    // {0}: declared feature size
  FeatureInvalid,
  GeometryFormat,
  GeometryType,       // {0}: geometry type code
  GeometryEnds,
  GeometryOddXy,
  GeometryShared,
  UnknownColumn,      // {0}: column index
  ColumnType,         // {0}: column type code
  PropertyCut,        // {2}: column name
  PropertyUtf8,       // {2}: column name, {3}: the fault
  ColumnNameUtf8,     // {3}: the fault
  SeekBeforeStart,
  Json,               // {3}: the JSON reader's message
  Count,
};

// Every template is filled from {a, b, name, detail}.
inline constexpr ErrorRow<FgbErrorKind> kFgbErrorRows[] = {
    {FgbErrorKind::ShortPrefix, "need at least 12 bytes to read the header length, got {0}"},
    {FgbErrorKind::NotFlatGeobuf, "not a FlatGeobuf file"},
    {FgbErrorKind::IllegalHeaderSize, "Illegal header size: {0}"},
    {FgbErrorKind::HeaderInvalid, "header table fails FlatBuffers verification"},
    {FgbErrorKind::HeaderTruncated, "header is truncated: {0} bytes needed, {1} given"},
    {FgbErrorKind::IndexOverflow,
     "packed R-tree index size overflows 64 bits ({0} features, node size {1})"},
    {FgbErrorKind::NoIndex,
     "file has no packed R-tree index \u2014 read it whole and use decode_features_bbox"},
    {FgbErrorKind::CorruptIndex, "corrupt packed R-tree index at node {0}"},
    {FgbErrorKind::NodeSizeOne, "index node size 1 cannot hold a packed R-tree"},
    {FgbErrorKind::MissingMagic, "Missing magic bytes. Is this an fgb file?"},
    {FgbErrorKind::FillBuffer, "failed to fill whole buffer"},
    {FgbErrorKind::IndexMissing, "Index missing"},
    {FgbErrorKind::FeatureTooLarge, "feature of {0} bytes exceeds the 2 GiB FlatBuffers limit"},
    {FgbErrorKind::FeatureInvalid, "feature table fails FlatBuffers verification"},
    {FgbErrorKind::GeometryFormat, "geometry format"},
    {FgbErrorKind::GeometryType, "unsupported geometry type {0}"},
    {FgbErrorKind::GeometryEnds, "geometry ends run outside its coordinates"},
    {FgbErrorKind::GeometryOddXy, "geometry xy holds an odd number of values"},
    {FgbErrorKind::GeometryShared, "geometry reuses its parts beyond the size of its bytes"},
    {FgbErrorKind::UnknownColumn, "property names unknown column {0}"},
    {FgbErrorKind::ColumnType, "unknown column type {0}"},
    {FgbErrorKind::PropertyCut, "property value of column {2} is cut short"},
    {FgbErrorKind::PropertyUtf8, "property of column {2} is not UTF-8: {3}"},
    {FgbErrorKind::ColumnNameUtf8, "column name is not UTF-8: {3}"},
    {FgbErrorKind::SeekBeforeStart, "seek before start of FlatGeobuf stream"},
    {FgbErrorKind::Json, "{3}"},
};

class FgbDecodeError {
 public:
  explicit FgbDecodeError(FgbErrorKind kind, std::uint64_t a = 0, std::uint64_t b = 0)
      : kind_(kind), a_(a), b_(b) {}
  static FgbDecodeError with_text(FgbErrorKind kind, std::string name, std::string detail = {}) {
    FgbDecodeError e(kind);
    e.name_ = std::move(name);
    e.detail_ = std::move(detail);
    return e;
  }
  static FgbDecodeError json(const json::JsonError& error) {
    return with_text(FgbErrorKind::Json, {}, error.message());
  }

  FgbErrorKind kind() const { return kind_; }
  // The text after the variant's prefix.
  std::string text() const;
  // "flatgeobuf decode: {text}", or "decoded JSON invalid: {text}" for the Json variant.
  std::string message() const;

 private:
  FgbErrorKind kind_;
  std::uint64_t a_ = 0, b_ = 0;
  std::string name_, detail_;
};

// The display text the host raises as ValueError.
inline std::string fgb_error_message(const FgbDecodeError& error) { return error.message(); }

}  // namespace om::fgb
