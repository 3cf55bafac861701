#pragma once
// The refusals of a legend measurement: its arguments (the dtype and mode words, the fixed pair
// against the mode, the cells' bytes) and a fixed range that is not a range. One kind enum, one
// table of texts (legend.cpp). All reach the host as ValueError carrying message(), apart from
// the values type refusal (LegendErrorKind::Values), a TypeError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace om::raster {

enum class LegendErrorKind : std::uint8_t {
  Word,  // a word table's refusal of the dtype or the mode, passed on
  FixedNotValid,
  FixedRequired,
  F8Length,
  F4Length,
  InvalidFixed,
  Values,
  Count,
};

class LegendError {
 public:
  static LegendError word(std::string refusal) { return {LegendErrorKind::Word, std::move(refusal)}; }
  static LegendError fixed_not_valid(std::string_view mode) {
    return {LegendErrorKind::FixedNotValid, std::string(mode)};
  }
  static LegendError fixed_required() { return {LegendErrorKind::FixedRequired}; }
  static LegendError f8_length() { return {LegendErrorKind::F8Length}; }
  static LegendError f4_length() { return {LegendErrorKind::F4Length}; }
  static LegendError invalid_fixed(double min, double max) {
    return {LegendErrorKind::InvalidFixed, {}, min, max};
  }
  // `type_name`: the name of the refused value's type (kUnnamedType when it has none).
  static LegendError values(std::string_view type_name) {
    return {LegendErrorKind::Values, std::string(type_name)};
  }

  LegendErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  LegendError(LegendErrorKind kind, std::string text = {}, double min = 0.0, double max = 0.0)
      : kind_(kind), text_(std::move(text)), min_(min), max_(max) {}
  LegendErrorKind kind_;
  std::string text_;  // Word: the refusal; FixedNotValid: the mode; Values: the type name
  double min_, max_;  // InvalidFixed: the rejected pair
};

}  // namespace om::raster
