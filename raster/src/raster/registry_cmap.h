#pragma once
// One colour-registry entry (`visualConfigurations`), read into a colour map with its value range
// and no-data pixel. The host resolves the entry; the kernel sees only its text.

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

// Reads the entry text with the JSON reader, then the entry; the checks run in the contract's
// order and the first failure wins. A syntax error is InvalidJson carrying the reader's message.
std::optional<RegistryConfigError> parse_visual_config(std::string_view text, VisualConfig& out);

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
