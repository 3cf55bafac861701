#pragma once
// The refusal of a JSON grid response, one of seven kinds; the texts live in one table beside
// the enum. A label outside the legend is the wire error itself, shown without wrapping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/wire_error.h"

namespace om {

enum class ValueDomain : std::uint8_t { Numeric, Categorical };
std::string_view value_domain_name(ValueDomain domain);

enum class GridDecodeErrorKind : std::uint8_t {
  Wire,
  NoValueArm,
  BothValueArms,
  NotAValueDomain,
  DeclaredKindMismatch,
  NotDecodable,
  RetiredField,
};
inline constexpr std::size_t kGridDecodeErrorKindCount = 7;

struct GridDecodeError {
  GridDecodeErrorKind kind;
  std::optional<WireError> wire;
  std::string first;   // NotAValueDomain: the text; NotDecodable: the field; RetiredField: the key
  std::string second;  // NotDecodable: the reason
  ValueDomain declared = ValueDomain::Numeric;
  ValueDomain carried = ValueDomain::Numeric;

  static GridDecodeError of_wire(WireError e) {
    return {GridDecodeErrorKind::Wire, std::move(e), {}, {}};
  }
  static GridDecodeError no_value_arm() { return {GridDecodeErrorKind::NoValueArm, std::nullopt, {}, {}}; }
  static GridDecodeError both_value_arms() {
    return {GridDecodeErrorKind::BothValueArms, std::nullopt, {}, {}};
  }
  static GridDecodeError not_a_value_domain(std::string_view text) {
    return {GridDecodeErrorKind::NotAValueDomain, std::nullopt, std::string(text), {}};
  }
  static GridDecodeError declared_kind_mismatch(ValueDomain declared, ValueDomain carried) {
    return {GridDecodeErrorKind::DeclaredKindMismatch, std::nullopt, {}, {}, declared, carried};
  }
  static GridDecodeError not_decodable(std::string_view field, std::string reason) {
    return {GridDecodeErrorKind::NotDecodable, std::nullopt, std::string(field), std::move(reason)};
  }
  static GridDecodeError retired_field(std::string_view key) {
    return {GridDecodeErrorKind::RetiredField, std::nullopt, std::string(key), {}};
  }

  std::string message() const;
};

std::string grid_decode_error_message(const GridDecodeError& error);

}  // namespace om
