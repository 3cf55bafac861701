#pragma once
// The refusals every result decoder shares: ten cases, one table of fixed texts. A frame refusal
// passes through unchanged, so the host sees the frame's own text.

#include <cstdint>
#include <optional>
#include <string>

#include "binary_frame/frame_error.h"

namespace om {

enum class ResultErrorKind : std::uint8_t {
  Frame,
  MetadataInvalid,
  FamilyMismatch,
  ContractMismatch,
  ShapeBound,
  ValidityBitmap,
  MissingNotZero,
  NonFiniteValue,
  CategoricalInvalid,
  ReservedShadow,
  Count,
};

class ResultError {
 public:
  static ResultError frame(FrameError e) { return ResultError(ResultErrorKind::Frame, std::move(e)); }
  // `text` is the reader's message with its position, or the contract's own text.
  static ResultError metadata_invalid(std::string text) {
    return ResultError(ResultErrorKind::MetadataInvalid, std::nullopt, std::move(text));
  }
  static ResultError family_mismatch() { return ResultError(ResultErrorKind::FamilyMismatch); }
  static ResultError contract_mismatch() { return ResultError(ResultErrorKind::ContractMismatch); }
  static ResultError shape_bound() { return ResultError(ResultErrorKind::ShapeBound); }
  static ResultError validity_bitmap() { return ResultError(ResultErrorKind::ValidityBitmap); }
  static ResultError missing_not_zero() { return ResultError(ResultErrorKind::MissingNotZero); }
  static ResultError non_finite_value() { return ResultError(ResultErrorKind::NonFiniteValue); }
  static ResultError categorical_invalid() {
    return ResultError(ResultErrorKind::CategoricalInvalid);
  }
  static ResultError reserved_shadow() { return ResultError(ResultErrorKind::ReservedShadow); }

  ResultErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string message() const;

 private:
  explicit ResultError(ResultErrorKind kind, std::optional<FrameError> frame = std::nullopt,
                       std::string text = {})
      : kind_(kind), frame_(std::move(frame)), text_(std::move(text)) {}

  ResultErrorKind kind_;
  std::optional<FrameError> frame_;
  std::string text_;
};

}  // namespace om
