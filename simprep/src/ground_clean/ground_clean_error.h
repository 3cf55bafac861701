#pragma once
// The refusals of ground cleaning: a layer's own (the clipping's message under the layer's name),
// a land-cover class given as a layer, a square that cannot be built, and a document that is not
// a JSON object (the reader's message and position, shown as they stand).

#include <cstdint>
#include <string>
#include <string_view>

namespace om::ground {

enum class GroundCleanErrorKind : std::uint8_t { Layer, LandCover, Square, NotJson, Count };

class GroundCleanError {
 public:
  static GroundCleanError layer(std::string_view name, std::string message) {
    return {GroundCleanErrorKind::Layer, std::string(name), std::move(message)};
  }
  static GroundCleanError land_cover(std::string_view name) {
    return {GroundCleanErrorKind::LandCover, std::string(name), {}};
  }
  static GroundCleanError square(double latitude, double longitude, double distance) {
    GroundCleanError e{GroundCleanErrorKind::Square, {}, {}};
    e.latitude_ = latitude;
    e.longitude_ = longitude;
    e.distance_ = distance;
    return e;
  }
  static GroundCleanError not_json(std::string reader_message) {
    return {GroundCleanErrorKind::NotJson, {}, std::move(reader_message)};
  }

  GroundCleanErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  GroundCleanError(GroundCleanErrorKind kind, std::string name, std::string text)
      : kind_(kind), name_(std::move(name)), text_(std::move(text)) {}
  GroundCleanErrorKind kind_;
  std::string name_;
  std::string text_;
  double latitude_ = 0.0, longitude_ = 0.0, distance_ = 0.0;
};

// The name no ground layer may carry: a land-cover class the simulation cannot resolve.
inline constexpr std::string_view kLandCoverLayer = "building";

}  // namespace om::ground
