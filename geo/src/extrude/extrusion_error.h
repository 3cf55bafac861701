#pragma once
// The refusal of footprint extrusion, shared by every caller that extrudes footprints so that all
// extrusion failures read alike. The variant order is part of the type.

#include <cstdint>
#include <string>

namespace om::extrude {

enum class ExtrusionErrorKind : std::uint8_t { NotAFeatureCollection, OriginNotFinite, Footprint, Count };

class ExtrusionError {
 public:
  static ExtrusionError not_a_feature_collection() {
    return {ExtrusionErrorKind::NotAFeatureCollection, 0, 0, {}, {}};
  }
  static ExtrusionError origin_not_finite(double lon, double lat) {
    return {ExtrusionErrorKind::OriginNotFinite, lon, lat, {}, {}};
  }
  static ExtrusionError footprint(std::string id, std::string message) {
    return {ExtrusionErrorKind::Footprint, 0, 0, std::move(id), std::move(message)};
  }

  ExtrusionErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  ExtrusionError(ExtrusionErrorKind kind, double lon, double lat, std::string id,
                 std::string message)
      : kind_(kind), lon_(lon), lat_(lat), id_(std::move(id)), message_(std::move(message)) {}

  ExtrusionErrorKind kind_;
  double lon_;
  double lat_;
  std::string id_;
  std::string message_;
};

}  // namespace om::extrude
