/*
 * Turns a registry entry's JSON text into a VisualConfig, and from that config derives a value
 * range and a Colormap for a float grid. parse_visual_config runs the JSON reader and then
 * read_visual_config, which checks the entry field by field and stops at the first refusal.
 * registry_colormap chooses the range from the kind of steps: numeric steps give their ends,
 * labels give 0 to the label count, and no steps means percentiles of the grid's finite cells,
 * read through the order-statistic selector. It then builds either a direct binned table or an
 * interpolated 256-entry table. registry_fixed_range reads the same steps separately, for a
 * legend.
 */
#include "raster/registry_cmap.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "json/json_reader.h"
#include "raster/legend.h"
#include "raster/order_stats.h"
#include "raster/registry_lut.h"

namespace om::raster {

namespace {

// Adapts a float span to the cell-source shape that order_stats expects; offering finite_min_max
// lets finite_summary skip its own walk over the cells.
struct FloatCells {
  std::span<const float> cells;
  template <class F>
  void for_each(F&& f) const {
    for (float v : cells) f(static_cast<double>(v));
  }
  FiniteMinMax finite_min_max() const { return finite_min_max_f32(cells.data(), cells.size()); }
};

// Accepts only numbers in 0..255 that equal their integer truncation, so 12.5 and 256 are refused.
// NaN fails the range test because its comparisons are false, and -0.0 passes as 0.
bool whole_channel(const json::Value& v, std::uint8_t& out) {
  if (!v.is_number()) return false;
  const double d = v.to_f64();
  if (!(d >= 0.0 && d <= 255.0) || d != static_cast<double>(static_cast<int>(d))) return false;
  out = static_cast<std::uint8_t>(d);
  return true;
}

std::optional<RegistryConfigError> read_visual_config(const json::Value& root, VisualConfig& out) {
  using E = RegistryConfigError;
  // Resetting first keeps no content from an earlier call, but a refusal can still leave out
  // partly filled.
  out = VisualConfig{};
  if (!root.is_object()) return E::unusable(Unusable::NotObject);
  const auto colors = root.find("colors");
  if (!colors) return E::unusable(Unusable::NoColors);
  if (!colors->is_array()) return E::unusable(Unusable::ColorsNotArray);
  const std::size_t count = colors->size();
  // Colours are stored only when the count is within the limit, yet every entry is still checked.
  // An over-long list holding a bad entry therefore reports ColorEntry, while 300 good entries, or
  // none, report ColorCount below.
  if (count <= kMaxRegistryColours) out.colors.reserve(count);
  for (const json::Value entry : colors->elements()) {
    // Entries longer than three elements are accepted; only their first three channels are read.
    if (!entry.is_array() || entry.size() < 3) return E::unusable(Unusable::ColorEntry);
    Rgb c;
    std::uint8_t* channels[3] = {&c.r, &c.g, &c.b};
    std::size_t k = 0;
    for (const json::Value channel : entry.elements()) {
      if (k == 3) break;
      if (!whole_channel(channel, *channels[k])) return E::unusable(Unusable::ColorEntry);
      ++k;
    }
    if (count <= kMaxRegistryColours) out.colors.push_back(c);
  }
  if (count < 1 || count > kMaxRegistryColours) return E::unusable(Unusable::ColorCount);

  // A missing steps field, a null one and an empty array all leave the kind as Absent, which means
  // auto range.
  if (const auto steps = root.find("steps"); steps && !steps->is_null()) {
    if (!steps->is_array()) return E::unusable(Unusable::StepsKind);
    if (steps->size() > 0) {
      bool strings = false, first = true;
      for (const json::Value s : steps->elements()) {
        // The first element fixes the kind for the whole list: [1, "a"] is refused as
        // StepsMixedNumbers and ["a", 1] as StepsMixedStrings.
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
  // Only the exact string "binned" selects binned colouring; any other value, or a non-string,
  // means linear.
  if (const auto mode = root.find("colorInterpolation"))
    out.binned = mode->is_string() && mode->as_string() == "binned";
  return std::nullopt;
}

}  // namespace

std::optional<RegistryConfigError> parse_visual_config(std::string_view text, VisualConfig& out) {
  auto doc = json::parse(text);
  if (!doc.ok()) return RegistryConfigError::invalid_json(doc.error().message());
  return read_visual_config(doc.value().root(), out);
}

std::pair<double, double> registry_auto_range(std::span<const float> values) {
  const FloatCells src{values};
  const FiniteSummary s = finite_summary(src);
  // A grid with no finite cell gets the range (0, 1).
  if (s.count == 0) return {0.0, 1.0};
  double p_lo = 0.0, p_hi = 0.0;
  trimmed_percentiles(src, s, p_lo, p_hi);
  // When the percentiles meet, the range falls back to the extremes. For example, cells of 5 with
  // a single 9 give both percentiles 5 and the range (5, 9); if every cell is 3, the range is (3,
  // 4).
  if (p_lo == p_hi || !std::isfinite(p_lo) || !std::isfinite(p_hi)) {
    if (s.min == s.max) return {s.min, s.min + 1.0};
    return {s.min, s.max};
  }
  return {p_lo, p_hi};
}

std::optional<RegistryConfigError> registry_fixed_range(const VisualConfig& config,
                                                        std::optional<std::pair<double, double>>& out) {
  // Reset so that label steps or absent steps return an empty range, not an earlier one.
  out.reset();
  if (config.steps.kind != VisualSteps::Kind::Numbers) return std::nullopt;
  const double first = config.steps.numbers.front();
  const double last = config.steps.numbers.back();
  // A NaN or infinite end fails the isfinite test; steps [10, 5] are refused because 10 is not
  // below 5.
  if (!(std::isfinite(first) && std::isfinite(last) && first < last))
    return RegistryConfigError::unusable(Unusable::FixedRangeOrder);
  out.emplace(first, last);
  return std::nullopt;
}

std::optional<RegistryConfigError> registry_colormap(const VisualConfig& config,
                                                     std::span<const float> values,
                                                     RegistryColormap& out) {
  using Kind = VisualSteps::Kind;
  const Kind kind = config.steps.kind;
  const std::size_t k = config.steps.count();
  const std::size_t n = config.colors.size();

  double vmin = 0.0, vmax = 1.0;
  if (kind == Kind::Numbers) {
    vmin = config.steps.numbers.front();
    vmax = config.steps.numbers.back();
  } else if (kind == Kind::Strings) {
    vmin = 0.0;
    // Labels map to the range 0 to the label count, for example (0, 4) for four labels.
    vmax = static_cast<double>(k);
  } else {
    std::tie(vmin, vmax) = registry_auto_range(values);
  }

  Colormap m;
  // Only binned label steps are classed; five labels with four colours are refused.
  if (config.binned && kind == Kind::Strings) {
    if (k > n) return RegistryConfigError::unusable(Unusable::MoreStepsThanColors);
    m.classed = true;
    m.class_count = k;
    m.colour_count = n;
  }
  // Binned colouring with any kind of steps copies the colours into the table as they are. Binned
  // colouring without steps takes the interpolated path below.
  if (config.binned && kind != Kind::Absent) {
    if (n < 1 || n > kTableSize) return RegistryConfigError::colormap_size(n);
    std::copy(config.colors.begin(), config.colors.end(), m.table.begin());
    m.entries = n;
  } else {
    // Interpolation divides by n - 1, so a single colour cannot spread over the table.
    if (n < 2) return RegistryConfigError::unusable(Unusable::LinearNeedsTwo);
    m.table = interpolate_lut_256(config.colors);
    m.entries = kTableSize;
  }
  m.alpha = 200;
  // A no-data pixel is transparent but carries the colour the value 0 would get.
  const Rgba zero = colormap_sample(m, 0.0f, vmin, vmax);
  // Alpha 0 makes the no-data pixel transparent while it keeps the colour that the value 0 gets.
  m.no_data = Rgba{zero.r, zero.g, zero.b, 0};
  out = RegistryColormap{m, vmin, vmax};
  return std::nullopt;
}

}  // namespace om::raster
