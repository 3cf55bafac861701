#pragma once
// The errors of the rendering code. Each has one kind enum and one table of texts checked
// against it at compile time (core/error_table.h); every message is filled through
// core/message.h. Both reach the host as ValueError carrying message().

#include <cstdint>
#include <string>
#include <string_view>

namespace om::raster {

// What the PNG encoder can refuse; the text is the encoder's description inside "png encode: ".
enum class PngFault : std::uint8_t {
  ZeroWidth,
  ZeroHeight,
  TooLarge,
  CompressorStart,
  CompressorFailed,
  RowSize,
  MissingRows,
  Count,
};

std::string_view png_fault_text(PngFault fault);

enum class RasterErrorKind : std::uint8_t {
  Encode,  // fault: the encoder's refusal
  AutoRangeNoData,
  Count,
};

struct RasterError {
  RasterErrorKind kind = RasterErrorKind::Encode;
  PngFault fault = PngFault::ZeroWidth;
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
  Count,
};

std::string_view unusable_text(Unusable why);

enum class RegistryErrorKind : std::uint8_t {
  InvalidJson,   // detail: the JSON reader's message, with its position when it has one
  Unusable,      // reason
  GridLength,    // a: value count, b: width * height
  ColormapSize,  // a: colour count
  Raster,        // raster
  Count,
};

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

}  // namespace om::raster
