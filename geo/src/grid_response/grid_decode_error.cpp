/*
 * Renders a GridDecodeError as text. It picks the template row for the error's kind from the local
 * table and fills the placeholders. Every kind formats from the same five arguments: the two free
 * strings, the names of the declared and carried domains, and the wire error's message. Each row
 * reads only the slots it needs.
 */
#include "grid_response/grid_decode_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = GridDecodeErrorKind;

// Filled from {first, second, declared domain, carried domain, the wire error's text}.
constexpr ErrorRow<K> kRows[] = {
    {K::Wire, "{4}"},
    {K::NoValueArm, "the response carries no value arm at all: neither `output` nor `values`"},
    {K::BothValueArms,
     "the response carries BOTH the `output` arm and the root-wrap `values` arm. They are two "
     "different fields and there is no defined precedence \xE2\x80\x94 refusing to pick"},
    {K::NotAValueDomain, "{0}"},
    {K::DeclaredKindMismatch,
     "the caller declared a {2} grid but the response carries a {3} one. A hint is not an "
     "override: one of the two is wrong about this response, and picking either would be "
     "inventing data"},
    {K::NotDecodable,
     "`{0}` is not a decodable grid: {1}. Structurally ineligible outputs are legal, but they are "
     "not grids; read the field directly instead of through this decoder"},
    {K::RetiredField, "retired mixed-result field `{0}` is not accepted"},
};

}  // namespace

// Delegates to the free function, so both spellings give the same text.
std::string GridDecodeError::message() const { return grid_decode_error_message(*this); }

std::string grid_decode_error_message(const GridDecodeError& e) {
  // An error with no wire error passes an empty text here, and only the Wire row's "{4}" reads
  // this slot.
  const std::string wire_text = e.wire ? e.wire->message() : std::string();
  // The argument order must match the placeholder numbers in kRows: {0} first, {1} second, {2}
  // declared, {3} carried, {4} wire text.
  return format_message(row_text<kRows>(e.kind),
                        {std::string_view(e.first), std::string_view(e.second),
                         value_domain_name(e.declared), value_domain_name(e.carried),
                         std::string_view(wire_text)});
}

}  // namespace om
