#include "raster/raster_error.h"

#include <array>
#include <string_view>

namespace om::raster {

namespace {

template <class E>
constexpr std::size_t index_of(E e) {
  return static_cast<std::size_t>(e);
}

constexpr std::array<std::string_view, kRasterErrorKindCount> kRasterTexts{
    "png encode: {0}",
    "range=Auto but grid is entirely no-data (NaN)",
};
static_assert(index_of(RasterErrorKind::AutoRangeNoData) + 1 == kRasterErrorKindCount);

constexpr std::array<std::string_view, kUnusableCount> kUnusableTexts{
    "config must be a JSON object",
    "config has no `colors`",
    "`colors` must be an array of RGB triples",
    "`colors` entries must be [r, g, b] whole numbers in 0..=255",
    "`colors` must hold between 1 and 256 entries",
    "`steps` must be an array or null",
    "`steps` mixes strings and non-strings; the reference would fail on the same input",
    "`steps` mixes numbers and non-numbers; the reference would fail on the same input",
    "categorical config has more `steps` than `colors`",
    "a linear colorInterpolation needs at least 2 colors",
    "`steps` numeric range must be finite and strictly increasing (steps[0] < steps[-1])",
};
static_assert(index_of(Unusable::FixedRangeOrder) + 1 == kUnusableCount);

constexpr std::array<std::string_view, kRegistryErrorKindCount> kRegistryTexts{
    "registry config is not valid JSON: {0}",
    "registry config unusable: {0}",
    "grid buffer length {0} != width*height {1}",
    "colormap needs between 1 and 256 colors, got {0}",
    "{0}",
};
static_assert(index_of(RegistryErrorKind::Raster) + 1 == kRegistryErrorKindCount);

// The templates hold at most "{0}" and "{1}", each once, in that order.
std::string fill(std::string_view tmpl, std::string_view a, std::string_view b = {}) {
  std::string out;
  out.reserve(tmpl.size() + a.size() + b.size());
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 2 < tmpl.size() && tmpl[i + 2] == '}' &&
        (tmpl[i + 1] == '0' || tmpl[i + 1] == '1')) {
      out += tmpl[i + 1] == '0' ? a : b;
      i += 2;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace

std::string RasterError::message() const { return fill(kRasterTexts[index_of(kind)], detail); }

std::string_view unusable_text(Unusable why) { return kUnusableTexts[index_of(why)]; }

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

RegistryConfigError RegistryConfigError::from(RasterError r) {
  RegistryConfigError e;
  e.kind = RegistryErrorKind::Raster;
  e.raster = std::move(r);
  return e;
}

std::string RegistryConfigError::message() const {
  const std::string_view tmpl = kRegistryTexts[index_of(kind)];
  switch (kind) {
    case RegistryErrorKind::InvalidJson:
      return fill(tmpl, detail);
    case RegistryErrorKind::Unusable:
      return fill(tmpl, unusable_text(reason));
    case RegistryErrorKind::GridLength:
      return fill(tmpl, std::to_string(a), std::to_string(b));
    case RegistryErrorKind::ColormapSize:
      return fill(tmpl, std::to_string(a));
    case RegistryErrorKind::Raster:
      return raster.message();
  }
  return {};
}

}  // namespace om::raster
