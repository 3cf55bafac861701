/*
 * Holds the text of every rendering error, one row per kind, and builds each message by looking up
 * the kind's row with row_text and filling its numbered placeholders through format_message. PNG
 * fault texts nest inside the raster Encode message, and that raster message nests whole inside
 * the registry Raster message. RegistryConfigError's factories each set the kind plus only the
 * fields that kind's row reads. message() then passes every field in one fixed order, so each
 * template picks its values by index.
 */
#include "raster/raster_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::raster {

namespace {

// Filled from nothing: each row is the encoder's whole description.
constexpr ErrorRow<PngFault> kPngRows[] = {
    {PngFault::ZeroWidth, "Zero width not allowed"},
    {PngFault::ZeroHeight, "Zero height not allowed"},
    {PngFault::TooLarge, "image dimensions exceed 2147483647"},
    {PngFault::CompressorStart, "compressor could not start"},
    {PngFault::CompressorFailed, "compressor failed"},
    {PngFault::RowSize, "row does not match the image size"},
    {PngFault::MissingRows, "image has fewer rows than its height"},
};

// Every template is filled from {the encoder's description}.
constexpr ErrorRow<RasterErrorKind> kRasterRows[] = {
    {RasterErrorKind::Encode, "png encode: {0}"},
    {RasterErrorKind::AutoRangeNoData, "range=Auto but grid is entirely no-data (NaN)"},
};

// These texts carry no placeholders: unusable_text returns a row as it stands, and the registry
// Unusable row splices it in as {1}.
constexpr ErrorRow<Unusable> kUnusableRows[] = {
    {Unusable::NotObject, "config must be a JSON object"},
    {Unusable::NoColors, "config has no `colors`"},
    {Unusable::ColorsNotArray, "`colors` must be an array of RGB triples"},
    {Unusable::ColorEntry, "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
    {Unusable::ColorCount, "`colors` must hold between 1 and 256 entries"},
    {Unusable::StepsKind, "`steps` must be an array or null"},
    {Unusable::StepsMixedStrings,
     "`steps` mixes strings and non-strings; the reference would fail on the same input"},
    {Unusable::StepsMixedNumbers,
     "`steps` mixes numbers and non-numbers; the reference would fail on the same input"},
    {Unusable::MoreStepsThanColors, "categorical config has more `steps` than `colors`"},
    {Unusable::LinearNeedsTwo, "a linear colorInterpolation needs at least 2 colors"},
    {Unusable::FixedRangeOrder,
     "`steps` numeric range must be finite and strictly increasing (steps[0] < steps[-1])"},
};

// Every template is filled from {detail, the reason's text, a, b, the raster error's message}.
constexpr ErrorRow<RegistryErrorKind> kRegistryRows[] = {
    {RegistryErrorKind::InvalidJson, "registry config is not valid JSON: {0}"},
    {RegistryErrorKind::Unusable, "registry config unusable: {1}"},
    {RegistryErrorKind::GridLength, "grid buffer length {2} != width*height {3}"},
    {RegistryErrorKind::ColormapSize, "colormap needs between 1 and 256 colors, got {2}"},
    {RegistryErrorKind::Raster, "{4}"},
};

// Every template is filled from {count, text}.
constexpr ErrorRow<RasterArgErrorKind> kRasterArgRows[] = {
    {RasterArgErrorKind::F32Length, "values must contain complete little-endian f32 values"},
    {RasterArgErrorKind::Values,
     "values must be `bytes` or `bytearray` of little-endian f32, or a `list` or `tuple` of "
     "numbers; got `{1}`. A numpy array, a `memoryview` and an `array(\"f\")` are REFUSED on "
     "purpose: this wheel is built against the abi3-py39 limited API, which cannot read a buffer "
     "without a copy, so accepting one would only hide a per-element unbox (+641 MB at 4096 x "
     "4096). Pass `grid.astype(\"<f4\").tobytes()`, `array.tobytes()` or `bytes(view)`."},
    {RasterArgErrorKind::ColourCount, "colors must have exactly 256 entries, got {0}"},
    {RasterArgErrorKind::RangePair,
     "grid_to_png: supply both vmin and vmax, or neither (for auto range)"},
    {RasterArgErrorKind::ConfigUtf8, "config_json bytes are not UTF-8: {1}"},
};

}  // namespace

std::string RasterArgError::message() const {
  // count_ is always argument {0} and text_ is always {1}, whatever the kind, so one call serves
  // every row. For example, colour_count(255) fills {0} and gives "colors must have exactly 256
  // entries, got 255", while values and config_utf8 fill {1}.
  return format_message(row_text<kRasterArgRows>(kind_), {count_, std::string_view(text_)});
}

std::string_view png_fault_text(PngFault fault) { return row_text<kPngRows>(fault); }

std::string RasterError::message() const {
  // The fault text is looked up even for AutoRangeNoData, whose row has no placeholder; fault then
  // keeps its default, ZeroWidth, which still names a valid row.
  return format_message(row_text<kRasterRows>(kind), {png_fault_text(fault)});
}

std::string_view unusable_text(Unusable why) { return row_text<kUnusableRows>(why); }

// Each factory starts from a default object (kind Unusable, reason NotObject, empty detail, zero a
// and b), so fields it does not set keep values that stay valid for message()'s lookups.
RegistryConfigError RegistryConfigError::invalid_json(std::string reader_message) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::InvalidJson;
  e.detail = std::move(reader_message);
  return e;
}

RegistryConfigError RegistryConfigError::unusable(Unusable why) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::Unusable;
  e.reason = why;
  return e;
}

// count and cells land in a and b, the {2} and {3} of the row. For example, grid_length(10, 12)
// reads "grid buffer length 10 != width*height 12".
RegistryConfigError RegistryConfigError::grid_length(std::uint64_t count, std::uint64_t cells) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::GridLength;
  e.a = count;
  e.b = cells;
  return e;
}

RegistryConfigError RegistryConfigError::colormap_size(std::uint64_t colours) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::ColormapSize;
  e.a = colours;
  return e;
}

// The wrapped RasterError is kept whole; message() reproduces its own message unchanged through
// the "{4}" row.
RegistryConfigError RegistryConfigError::from(RasterError r) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::Raster;
  e.raster = std::move(r);
  return e;
}

std::string RegistryConfigError::message() const {
  // The nested raster message is built only for the Raster kind, and every other kind passes an
  // empty string. unusable_text(reason) is looked up for every kind, which works because reason
  // always holds a valid enumerator.
  const std::string inner = kind == RegistryErrorKind::Raster ? raster.message() : std::string();
  return format_message(row_text<kRegistryRows>(kind),
                        {std::string_view(detail), unusable_text(reason), a, b, std::string_view(inner)});
}

}  // namespace om::raster
