#pragma once
// The refusal of a JSON grid response, one of seven kinds; the texts live in one table beside
// the enum. A label outside the legend is the wire error itself, shown without wrapping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/word_table.h"
#include "errors/wire_error.h"

namespace om {

enum class ValueDomain : std::uint8_t { Numeric, Categorical };
// "numeric" or "categorical", exactly, as `expected_kind` names a domain and a decoded grid's
// `kind` shows it; the refusal quotes the text as given.
inline constexpr auto kValueDomains = make_word_table<ValueDomain>(
    "expected_kind {1} is not a value domain: the domains are \"numeric\" and \"categorical\"",
    {{ValueDomain::Numeric, "numeric"}, {ValueDomain::Categorical, "categorical"}});
inline std::string_view value_domain_name(ValueDomain domain) { return kValueDomains.word(domain); }

enum class GridDecodeErrorKind : std::uint8_t {
  Wire,
  NoValueArm,
  BothValueArms,
  NotAValueDomain,
  DeclaredKindMismatch,
  NotDecodable,
  RetiredField,
  Count,
};

struct GridDecodeError {
  GridDecodeErrorKind kind;
  std::optional<WireError> wire;
  std::string first;   // NotAValueDomain: the refusal; NotDecodable: the field; RetiredField: the key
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
    return {GridDecodeErrorKind::NotAValueDomain, std::nullopt, kValueDomains.refusal_text(text), {}};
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
