#pragma once
// The two errors of the rendering code. One enum and one table of texts each; the tables follow
// their enums (checked at compile time in raster_error.cpp). Both reach the host as ValueError
// carrying message().

#include <cstddef>
#include <cstdint>
#include <string>

namespace om::raster {

enum class RasterErrorKind : std::uint8_t {
  Encode,           // detail: the PNG encoder's description
  AutoRangeNoData,
};
inline constexpr std::size_t kRasterErrorKindCount = 2;

struct RasterError {
  RasterErrorKind kind = RasterErrorKind::Encode;
  std::string detail;
  std::string message() const;
};

// The fixed texts a registry entry can be refused with (the `Unusable` kind).
enum class Unusable : std::uint8_t {
  NotObject,
  NoColors,
  ColorsNotArray,
  ColorEntry,
  ColorCount,
  StepsKind,
  StepsMixedStrings,
  StepsMixedNumbers,
  MoreStepsThanColors,
  LinearNeedsTwo,
  FixedRangeOrder,
};
inline constexpr std::size_t kUnusableCount = 11;

enum class RegistryErrorKind : std::uint8_t {
  InvalidJson,   // detail: the JSON reader's message, with its position when it has one
  Unusable,      // reason
  GridLength,    // a: value count, b: width * height
  ColormapSize,  // a: colour count
  Raster,        // raster
};
inline constexpr std::size_t kRegistryErrorKindCount = 5;

struct RegistryConfigError {
  RegistryErrorKind kind = RegistryErrorKind::Unusable;
  Unusable reason = Unusable::NotObject;
  std::string detail;
  std::uint64_t a = 0, b = 0;
  RasterError raster;

  static RegistryConfigError invalid_json(std::string reader_message);
  static RegistryConfigError unusable(Unusable why);
  static RegistryConfigError grid_length(std::uint64_t count, std::uint64_t cells);
  static RegistryConfigError colormap_size(std::uint64_t colours);
  static RegistryConfigError from(RasterError e);
  std::string message() const;
};

std::string_view unusable_text(Unusable why);

}  // namespace om::raster
