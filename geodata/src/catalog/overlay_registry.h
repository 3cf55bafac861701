#pragma once
// Stage 1 of the city overlay gate: the registry of cities that publish their own layers
// (`sources.json`), and the cities whose registry box meets an area's box. A city element that
// does not convert is left out without a word; URLs are passed through for the host to vet.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalog/overlay_error.h"
#include "core/result.h"
#include "json/json_document.h"
#include "json/json_record.h"

namespace om::catalog {

struct OverlayLayers {
  std::optional<std::string> buildings;
  std::optional<std::string> ground;
  std::optional<std::string> trees_overlay;
};

struct City {
  std::string id;
  std::optional<std::string> source_key;
  std::array<double, 4> bbox{};  // west, south, east, north
  std::string polygon_url;
  OverlayLayers layers;
};

// The cities of a `cities` array that convert, in order.
std::vector<City> parse_sources_json(json::Value cities);

// The candidate records, as a compact JSON array, of the cities whose box meets [west, south,
// east, north] (inclusive; NaN meets nothing; neither box is judged for order). The registry's
// syntax error is the JSON reader's message.
Result<std::string, std::string> overlay_bbox_candidates(std::string_view sources_json,
                                                         double west, double south, double east,
                                                         double north);

}  // namespace om::catalog

template <>
struct om::json::Record<om::catalog::OverlayLayers> : om::json::RecordDefaults {
  static constexpr std::string_view name = "OverlayLayers";
  static constexpr auto fields =
      std::tuple{json::field("buildings", &catalog::OverlayLayers::buildings),
                 json::field("ground", &catalog::OverlayLayers::ground),
                 json::field("trees_overlay", &catalog::OverlayLayers::trees_overlay)};
};

template <>
struct om::json::Record<om::catalog::City> : om::json::RecordDefaults {
  static constexpr std::string_view name = "City";
  static constexpr auto fields =
      std::tuple{json::field("id", &catalog::City::id),
                 json::field("source_key", &catalog::City::source_key),
                 json::field("bbox", &catalog::City::bbox),
                 json::field("polygon_url", &catalog::City::polygon_url),
                 json::field("layers", &catalog::City::layers)};
  // The array form lists all five members, the optional source key included.
  static constexpr std::size_t array_minimum = 5;
};
