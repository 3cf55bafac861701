#pragma once
// The refusals of the ground-material compositions (a member family of the geodata input
// refusals). Numbers in the texts: the origin in the positional shortest form (16, NaN, inf),
// the box in the compact form positional from 1e-4 (16.0, 5e-5, 1e16).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"

namespace om::roads {

enum class GroundMaterialInputErrorKind : std::uint8_t {
  OriginNotFinite,        // {0} lon, {1} lat
  BboxNotFinite,          // {2} the box text
  NotFeatureCollection,   // {2} the argument's name
  RoadPropertyNotString,  // {2} the road's id text, {3} the property
  Count,
};

inline constexpr ErrorRow<GroundMaterialInputErrorKind> kGroundMaterialInputErrorRows[] = {
    {GroundMaterialInputErrorKind::OriginNotFinite,
     "ground-material origin must be a finite lon/lat pair, got ({0}, {1})"},
    {GroundMaterialInputErrorKind::BboxNotFinite,
     "ground-material bbox must be finite [min_lon, min_lat, max_lon, max_lat], got {2}"},
    {GroundMaterialInputErrorKind::NotFeatureCollection,
     "{2} must be a FeatureCollection object with a `features` array"},
    {GroundMaterialInputErrorKind::RoadPropertyNotString,
     "road {2}: `{3}` must be a string or null"},
};

class GroundMaterialInputError {
 public:
  static GroundMaterialInputError origin_not_finite(double lon, double lat);
  static GroundMaterialInputError bbox_not_finite(const std::array<double, 4>& bbox);
  static GroundMaterialInputError not_feature_collection(std::string_view name);
  static GroundMaterialInputError road_property_not_string(std::string id, std::string_view key);

  GroundMaterialInputErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  explicit GroundMaterialInputError(GroundMaterialInputErrorKind kind) : kind_(kind) {}
  GroundMaterialInputErrorKind kind_;
  double a_ = 0.0, b_ = 0.0;
  std::string text_, key_;
};

}  // namespace om::roads
