#pragma once
// The source column encoding: every GeoJSON "coordinates" value found inside a source feature is
// taken out of its text into three document-wide columns (structure words, 64-bit numbers, one
// integral flag per number) and left as null; the reader puts the numbers back.
//
// Writer and reader walk in the same order so the columns line up: depth-first from the feature,
// object members in ascending key bytes (unsigned; a prefix before its extensions), array
// elements in order. An object is a geometry object when its "type" is one of the six geometry
// type strings and it has "coordinates"; the type fixes the coordinates' depth. Per coordinates
// value the structure column gets a header word: 0 (left in the text as it was), or 1 followed by
// the lengths of every array of the nesting in pre-order. Both walks keep their own stack: the
// input's depth never becomes call depth.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json_document.h"

namespace om {

struct SourceColumns {
  std::vector<std::uint32_t> structure;
  std::vector<double> coordinates;
  std::vector<std::uint8_t> integral;  // one flag (0 or 1) per coordinate value
};

// The read position in a document's columns; `integral(i)` is the flag of coordinate value i.
struct SourceColumnCursor {
  std::span<const std::uint32_t> structure;
  std::span<const double> coordinates;
  std::span<const std::uint8_t> integral_bitmap;  // bit i, least significant first
  std::size_t structure_at = 0;
  std::size_t coordinate_at = 0;

  bool integral(std::size_t i) const { return (integral_bitmap[i / 8] >> (i % 8)) & 1u; }
};

// Appends the feature's encodable coordinates to `columns` and returns the rest of it as compact
// JSON in the feature's own member order (the canonical writer orders it), each encoded
// "coordinates" null, scalars as their source text. Never refuses; what it cannot encode stays in
// the text behind header 0.
std::string read_source_columns(json::Value feature, bool whole_floats_as_integers,
                                SourceColumns& columns);

// The feature with its encoded coordinates rebuilt from the cursor (which advances), as compact
// JSON with members in the feature's own order; or the refusal text.
struct RestoredFeature {
  std::string text;
  std::optional<std::string> refusal;
};
RestoredFeature restore_source_columns(json::Value feature, SourceColumnCursor& cursor);

// The coordinates depth of a geometry object (0 for Point ... 3 for MultiPolygon), or none.
std::optional<int> geometry_object_depth(json::Value v);

}  // namespace om
