#pragma once
// The errors of the rendering code. Each has one kind enum and one table of texts checked
// against it at compile time (core/error_table.h); every message is filled through
// core/message.h. They reach the host as ValueError carrying message(), apart from the argument
// type refusal (RasterArgErrorKind::Values), a TypeError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// The refusals of the rendering functions' own arguments, before any cell is coloured.
enum class RasterArgErrorKind : std::uint8_t {
  F32Length,
  Values,  // a TypeError at the host: the values are of a type it cannot read
  ColourCount,
  RangePair,
  ConfigUtf8,
  Count,
};

class RasterArgError {
 public:
  static RasterArgError f32_length() { return {RasterArgErrorKind::F32Length}; }
  // `type_name`: the name of the refused value's type (kUnnamedType when it has none).
  static RasterArgError values(std::string_view type_name) {
    return {RasterArgErrorKind::Values, 0, std::string(type_name)};
  }
  static RasterArgError colour_count(std::uint64_t count) {
    return {RasterArgErrorKind::ColourCount, count};
  }
  static RasterArgError range_pair() { return {RasterArgErrorKind::RangePair}; }
  // `fault`: the UTF-8 decoder's description.
  static RasterArgError config_utf8(std::string fault) {
    return {RasterArgErrorKind::ConfigUtf8, 0, std::move(fault)};
  }

  RasterArgErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  RasterArgError(RasterArgErrorKind kind, std::uint64_t count = 0, std::string text = {})
      : kind_(kind), count_(count), text_(std::move(text)) {}
  RasterArgErrorKind kind_;
  std::uint64_t count_;
  std::string text_;
};

// What a refusal names when the refused value's type has no readable name.
inline constexpr std::string_view kUnnamedType = "an unnamed type";

}  // namespace om::raster
