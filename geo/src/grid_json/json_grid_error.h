#pragma once
// The refusal of an area JSON grid document. The archive reader passes it on whole as its own
// refusal (result_archive/result_archive_error.h).

#include <cstdint>
#include <string>

namespace om {

enum class JsonGridErrorKind : std::uint8_t {
  NotJson,           // the JSON reader's message
  NotObjectOrArray,
  SurfaceShaped,
  BothArms,
  NoArm,
  ArmNotArray,
  RowNotArray,
  Ragged,            // the row, its cells, row 0's cells
  NumericCell,       // the cell as compact JSON
  CategoricalCell,   // the cell as compact JSON
  TooManyLabels,     // the distinct labels
  Count
};

class JsonGridError {
 public:
  static JsonGridError of(JsonGridErrorKind kind) { return {kind}; }
  static JsonGridError not_json(std::string reader_message) {
    return {JsonGridErrorKind::NotJson, std::move(reader_message)};
  }
  static JsonGridError ragged(std::uint64_t row, std::uint64_t cells, std::uint64_t row0_cells) {
    return {JsonGridErrorKind::Ragged, {}, row, cells, row0_cells};
  }
  static JsonGridError cell(bool categorical, std::string compact) {
    return {categorical ? JsonGridErrorKind::CategoricalCell : JsonGridErrorKind::NumericCell,
            std::move(compact)};
  }
  static JsonGridError too_many_labels(std::uint64_t labels) {
    return {JsonGridErrorKind::TooManyLabels, {}, labels};
  }

  JsonGridErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  JsonGridError(JsonGridErrorKind kind, std::string text = {}, std::uint64_t a = 0,
                std::uint64_t b = 0, std::uint64_t c = 0)
      : kind_(kind), text_(std::move(text)), a_(a), b_(b), c_(c) {}
  JsonGridErrorKind kind_;
  std::string text_;
  std::uint64_t a_, b_, c_;
};

}  // namespace om
