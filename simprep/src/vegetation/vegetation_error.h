#pragma once
// The refusal of every vegetation function: registry reading, tree meshes and compact instances.

#include <cstdint>
#include <string>

namespace om::vegetation {

enum class VegetationErrorKind : std::uint8_t {
  EmptyRegistry,
  ModelNotFound,
  CorruptPayload,
  RegistryVersionSkew,
  // Output that would pass 4 GiB of JSON text, judged before any tree is placed.
  TooLarge,
  Count,
};

class VegetationError {
 public:
  static VegetationError empty_registry() { return {VegetationErrorKind::EmptyRegistry}; }
  static VegetationError model_not_found(std::string model) {
    return {VegetationErrorKind::ModelNotFound, std::move(model)};
  }
  // Every refusal of a template mesh and of an instance payload.
  static VegetationError corrupt_payload(std::string detail) {
    return {VegetationErrorKind::CorruptPayload, std::move(detail)};
  }
  static VegetationError registry_version_skew(std::string stamp, std::string expected) {
    return {VegetationErrorKind::RegistryVersionSkew, std::move(stamp), std::move(expected)};
  }
  static VegetationError too_large() { return {VegetationErrorKind::TooLarge}; }

  VegetationErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  VegetationError(VegetationErrorKind kind, std::string a = {}, std::string b = {})
      : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  VegetationErrorKind kind_;
  std::string a_, b_;
};

// Output text above this many bytes is refused (VegetationErrorKind::TooLarge).
inline constexpr std::uint64_t kMaxVegetationTextBytes = std::uint64_t{1} << 32;

}  // namespace om::vegetation
