#pragma once
// One colour-registry entry (`visualConfigurations`), read into a colour map with its value range
// and no-data pixel. The host resolves the entry; the kernel sees only its text.
//
// The entry is read over any JSON value type with the usual accessors (is_object, find, is_array,
// size, elements, is_number, to_f64, is_string, is_null), and `parse_visual_config` takes the
// JSON reader as a callable, so this library stays free of the module's JSON code while every
// check and its order live here.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raster/colormap.h"
#include "raster/raster_error.h"

namespace om::raster {

struct VisualSteps {
  enum class Kind { Absent, Numbers, Strings };
  Kind kind = Kind::Absent;
  std::vector<double> numbers;       // Numbers: never empty
  std::vector<std::string> strings;  // Strings: never empty; only their count is used
  std::size_t count() const { return kind == Kind::Numbers ? numbers.size() : strings.size(); }
};

struct VisualConfig {
  VisualSteps steps;
  std::vector<Rgb> colors;  // 1 to 256, entry order
  bool binned = false;
};

inline constexpr std::size_t kMaxRegistryColours = 256;

namespace detail {

template <class Value>
bool whole_channel(const Value& v, std::uint8_t& out) {
  if (!v.is_number()) return false;
  const double d = v.to_f64();
  if (!(d >= 0.0 && d <= 255.0) || d != static_cast<double>(static_cast<int>(d))) return false;
  out = static_cast<std::uint8_t>(d);
  return true;
}

}  // namespace detail

// Reads an already-parsed entry; the checks run in the contract's order, the first failure wins.
template <class Value>
std::optional<RegistryConfigError> read_visual_config(const Value& root, VisualConfig& out) {
  using E = RegistryConfigError;
  out = VisualConfig{};
  if (!root.is_object()) return E::unusable(Unusable::NotObject);
  const auto colors = root.find("colors");
  if (!colors) return E::unusable(Unusable::NoColors);
  if (!colors->is_array()) return E::unusable(Unusable::ColorsNotArray);
  const std::size_t count = colors->size();
  if (count <= kMaxRegistryColours) out.colors.reserve(count);
  for (const auto& entry : colors->elements()) {
    if (!entry.is_array() || entry.size() < 3) return E::unusable(Unusable::ColorEntry);
    Rgb c;
    std::uint8_t* channels[3] = {&c.r, &c.g, &c.b};
    std::size_t k = 0;
    for (const auto& channel : entry.elements()) {
      if (k == 3) break;
      if (!detail::whole_channel(channel, *channels[k])) return E::unusable(Unusable::ColorEntry);
      ++k;
    }
    if (count <= kMaxRegistryColours) out.colors.push_back(c);
  }
  if (count < 1 || count > kMaxRegistryColours) return E::unusable(Unusable::ColorCount);

  if (const auto steps = root.find("steps"); steps && !steps->is_null()) {
    if (!steps->is_array()) return E::unusable(Unusable::StepsKind);
    if (steps->size() > 0) {
      bool strings = false, first = true;
      for (const auto& s : steps->elements()) {
        if (first) strings = s.is_string();
        first = false;
        if (strings) {
          if (!s.is_string()) return E::unusable(Unusable::StepsMixedStrings);
          out.steps.strings.emplace_back(s.as_string());
        } else {
          if (!s.is_number()) return E::unusable(Unusable::StepsMixedNumbers);
          out.steps.numbers.push_back(s.to_f64());
        }
      }
      out.steps.kind = strings ? VisualSteps::Kind::Strings : VisualSteps::Kind::Numbers;
    }
  }
  if (const auto mode = root.find("colorInterpolation"))
    out.binned = mode->is_string() && mode->as_string() == "binned";
  return std::nullopt;
}

// Reads the entry text with `parse` (text -> a result with ok(), value().root() and
// error().message()); a syntax error becomes InvalidJson carrying the reader's message.
template <class Parse>
std::optional<RegistryConfigError> parse_visual_config(std::string_view text, Parse&& parse,
                                                       VisualConfig& out) {
  auto doc = std::forward<Parse>(parse)(text);
  if (!doc.ok()) return RegistryConfigError::invalid_json(doc.error().message());
  return read_visual_config(doc.value().root(), out);
}

// The automatic range of an entry without steps: the 2nd and 98th percentiles of the finite
// cells, falling back to the extremes (and to (v, v + 1) for one value, (0, 1) for none).
std::pair<double, double> registry_auto_range(std::span<const float> values);

// The range an entry fixes for a legend: (steps[0], steps[-1]) of numeric steps, which must be
// finite and increasing (the steps between are not examined); nothing for class labels or no
// steps.
std::optional<RegistryConfigError> registry_fixed_range(const VisualConfig& config,
                                                        std::optional<std::pair<double, double>>& out);

struct RegistryColormap {
  Colormap cmap;
  double vmin = 0.0;
  double vmax = 1.0;
};

// The colour map, range and no-data pixel of an entry over the grid's values.
std::optional<RegistryConfigError> registry_colormap(const VisualConfig& config,
                                                     std::span<const float> values,
                                                     RegistryColormap& out);

}  // namespace om::raster
