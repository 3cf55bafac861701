#pragma once
// The automatic precedence among the five ground materials the simulation knows, and the check
// that a ground-materials document is keyed by those names before a job is sent with it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace om::layers {

// Weakest first; rank 1 is every name that is not exactly one of the five.
inline constexpr std::array<std::optional<std::string_view>, 6> kDefaultPrecedence = {
    "water", std::nullopt, "concrete", "vegetation", "soil", "asphalt"};
inline constexpr std::uint32_t kUnknownMaterialRank = 1;
inline constexpr std::string_view kAcceptedMaterialNames =
    "asphalt, concrete, soil, vegetation, water";

// The rank of a name's exact bytes.
std::uint32_t material_rank_index(std::string_view name);

enum class GroundLayersErrorKind : std::uint8_t {
  NotJson,
  NotObject,
  EmptyName,
  SameMaterial,
  RegistryUuid,
  UnknownMaterial,
  Count,
};

class GroundLayersError {
 public:
  GroundLayersError(GroundLayersErrorKind kind, std::string a = {}, std::string b = {},
                    std::string c = {})
      : kind_(kind), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)) {}
  GroundLayersErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  GroundLayersErrorKind kind_;
  std::string a_, b_, c_;
};

// The key with Unicode white space stripped from both ends and ASCII letters lowered. Full
// lower-casing would change no answer: the only non-ASCII character that lowers to ASCII
// (KELVIN SIGN to k) can complete neither a material name nor a UUID shape.
std::string normalised_layer_name(std::string_view key);

// Refuses the first key, in document order, that is empty once normalised, repeats a material
// already accepted, is shaped like a registry UUID, or names no known material.
Status<GroundLayersError> validate_ground_layers(std::string_view document);

}  // namespace om::layers
