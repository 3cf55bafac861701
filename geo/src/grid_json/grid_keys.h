#pragma once
// The keys of the host's dicts of a decoded grid document (a downloaded tile result, a grid
// response, a document's route) and of a merged area grid, shared so they read alike.

#include <string_view>

namespace om::grid_keys {

inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kDocument = "document";  // a frame handed back as it is
inline constexpr std::string_view kShape = "shape";
inline constexpr std::string_view kMinLegend = "min_legend";
inline constexpr std::string_view kMaxLegend = "max_legend";
inline constexpr std::string_view kKind = "kind";  // the value domain's word
inline constexpr std::string_view kDtype = "dtype";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kLegend = "legend";
inline constexpr std::string_view kFiniteNumbersValidated = "finite_numbers_validated";
// A merged area grid (and a categorical run's normalised cells) adds these.
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kValid = "valid";
inline constexpr std::string_view kBounds = "bounds";
inline constexpr std::string_view kValueDivisor = "value_divisor";
inline constexpr std::string_view kValuesDtype = "values_dtype";

}  // namespace om::grid_keys
