#pragma once
// Refusals of the walk graph: the origin, the speed, and a document that is not a collection.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::walk {

enum class WalkGraphErrorKind : std::uint8_t {
  WalkOriginNotFinite,
  WalkSpeedNotFinite,
  WalkInputNotFeatureCollection,
  Count,
};

inline constexpr ErrorRow<WalkGraphErrorKind> kWalkGraphErrorRows[] = {
    {WalkGraphErrorKind::WalkOriginNotFinite,
     "walk graph origin must be a finite lon/lat pair, got ({0}, {1})"},
    {WalkGraphErrorKind::WalkSpeedNotFinite, "walk speed must be a finite km/h value, got {0}"},
    {WalkGraphErrorKind::WalkInputNotFeatureCollection,
     "{2} input must be a FeatureCollection object with a `features` array"},
};

// The names of the two inputs in the collection refusal.
inline constexpr std::string_view kSegmentInput = "segment";
inline constexpr std::string_view kConnectorInput = "connector";

class WalkGraphError {
 public:
  static WalkGraphError origin(double lon, double lat) {
    return {WalkGraphErrorKind::WalkOriginNotFinite, lon, lat, {}};
  }
  static WalkGraphError speed(double kph) {
    return {WalkGraphErrorKind::WalkSpeedNotFinite, kph, 0.0, {}};
  }
  static WalkGraphError not_collection(std::string_view input) {
    return {WalkGraphErrorKind::WalkInputNotFeatureCollection, 0.0, 0.0, input};
  }
  WalkGraphErrorKind kind() const { return kind_; }
  std::string message() const {
    return format_message(row_text<kWalkGraphErrorRows>(kind_), {first_, second_, input_});
  }

 private:
  WalkGraphError(WalkGraphErrorKind kind, double first, double second, std::string_view input)
      : kind_(kind), first_(first), second_(second), input_(input) {}
  WalkGraphErrorKind kind_;
  double first_;
  double second_;
  std::string_view input_;  // one of the two names above: static text
};

}  // namespace om::walk
