#pragma once
// Refusals of the tiling record the host sends: the texts its callers raise as they stand.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class TilingConfigErrorKind : std::uint8_t { MissingKey, ZeroInferenceCells, StepCells, Count };

class TilingConfigError {
 public:
  // A key that is missing or whose value does not qualify.
  static TilingConfigError missing_key(std::string_view key) {
    return {TilingConfigErrorKind::MissingKey, key};
  }
  static TilingConfigError zero_inference_cells() {
    return {TilingConfigErrorKind::ZeroInferenceCells};
  }
  static TilingConfigError step_cells(std::uint64_t step_cells, std::uint64_t inference_cells) {
    return {TilingConfigErrorKind::StepCells, {}, step_cells, inference_cells};
  }

  TilingConfigErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  TilingConfigError(TilingConfigErrorKind kind, std::string_view key = {}, std::uint64_t a = 0,
                    std::uint64_t b = 0)
      : kind_(kind), key_(key), a_(a), b_(b) {}
  TilingConfigErrorKind kind_;
  std::string_view key_;  // one of the record's own key names
  std::uint64_t a_;
  std::uint64_t b_;
};

}  // namespace om
