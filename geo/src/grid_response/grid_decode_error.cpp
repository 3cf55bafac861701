#include "grid_response/grid_decode_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

constexpr std::array<std::string_view, kGridDecodeErrorKindCount> kTexts = {
    "{0}",
    "the response carries no value arm at all: neither `output` nor `values`",
    "the response carries BOTH the `output` arm and the root-wrap `values` arm. They are two "
    "different fields and there is no defined precedence \xE2\x80\x94 refusing to pick",
    "expected_kind {0} is not a value domain: the domains are \"numeric\" and \"categorical\"",
    "the caller declared a {0} grid but the response carries a {1} one. A hint is not an "
    "override: one of the two is wrong about this response, and picking either would be "
    "inventing data",
    "`{0}` is not a decodable grid: {1}. Structurally ineligible outputs are legal, but they are "
    "not grids; read the field directly instead of through this decoder",
    "retired mixed-result field `{0}` is not accepted",
};
static_assert(static_cast<std::size_t>(GridDecodeErrorKind::RetiredField) + 1 == kGridDecodeErrorKindCount);

}  // namespace

std::string_view value_domain_name(ValueDomain domain) {
  return domain == ValueDomain::Numeric ? "numeric" : "categorical";
}

std::string GridDecodeError::message() const { return grid_decode_error_message(*this); }

std::string grid_decode_error_message(const GridDecodeError& e) {
  const std::string_view tmpl = kTexts[static_cast<std::size_t>(e.kind)];
  switch (e.kind) {
    case GridDecodeErrorKind::Wire:
      return e.wire->message();
    case GridDecodeErrorKind::NotAValueDomain:
      return format_message(tmpl, {Quoted{e.first}});
    case GridDecodeErrorKind::DeclaredKindMismatch:
      return format_message(tmpl, {value_domain_name(e.declared), value_domain_name(e.carried)});
    case GridDecodeErrorKind::NotDecodable:
      return format_message(tmpl, {std::string_view(e.first), std::string_view(e.second)});
    case GridDecodeErrorKind::RetiredField:
      return format_message(tmpl, {std::string_view(e.first)});
    default:
      return std::string(tmpl);
  }
}

}  // namespace om
