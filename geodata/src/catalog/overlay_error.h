/*
 * Holds the refusals of the city overlay gate. Each kind has one row of template text in
 * kOverlayErrorRows. An OverlayError stores a kind and an optional detail string, and message()
 * passes that detail as the single argument filled into the row picked by the kind. The detail
 * constants below are the texts callers supply for the two malformed kinds.
 */
#pragma once
// The refusals of the city overlay gate: one kind a row, the detail text (where a row has one)
// filled into its template.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::catalog {

// Count follows the last real kind and has no row of its own.
enum class OverlayErrorKind : std::uint8_t {
  CitiesNotArray,
  RegistryMalformed,
  NoUsablePolygon,
  PolygonMalformed,
  InvalidBbox,
  Count,
};

inline constexpr ErrorRow<OverlayErrorKind> kOverlayErrorRows[] = {
    {OverlayErrorKind::CitiesNotArray, "`cities` is present but is not a JSON array"},
    {OverlayErrorKind::RegistryMalformed, "sources.json registry malformed: {0}"},
    {OverlayErrorKind::NoUsablePolygon,
     "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"},
    {OverlayErrorKind::PolygonMalformed, "polygon GeoJSON malformed: {0}"},
    {OverlayErrorKind::InvalidBbox, "invalid bbox: min_lon > max_lon or min_lat > max_lat"},
};

// Detail texts of the malformed rows.
inline constexpr std::string_view kTopLevelNotObject = "top-level sources.json is not an object";
inline constexpr std::string_view kCollectionWithoutFeatures = "FeatureCollection has no features";
inline constexpr std::string_view kFeatureWithoutGeometry = "Feature has no geometry";
inline constexpr std::string_view kMalformedPolygon = "malformed Polygon coordinates";
inline constexpr std::string_view kMultiPolygonNotArray = "MultiPolygon coordinates not an array";
inline constexpr std::string_view kMalformedMember = "malformed MultiPolygon member";
// This starts with a space because it is a suffix that follows other text, not a whole detail like
// the constants above.
inline constexpr std::string_view kNoCoordinatesSuffix = " has no coordinates";

class OverlayError {
 public:
  // The detail defaults to empty, which suits kinds whose row text has no {0} slot.
  explicit OverlayError(OverlayErrorKind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}
  OverlayErrorKind kind() const { return kind_; }
  // The text is built anew on each call: the kind alone picks the row, and the detail is its only
  // argument.
  std::string message() const {
    return format_message(row_text<kOverlayErrorRows>(kind_), {std::string_view(detail_)});
  }

 private:
  OverlayErrorKind kind_;
  std::string detail_;
};

}  // namespace om::catalog
