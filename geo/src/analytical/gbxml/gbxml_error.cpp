/*
 * Maps each GbxmlErrorKind to its message template and fills {0} with the error's detail;
 * NotText's template has no placeholder.
 */
#include "analytical/gbxml/gbxml_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::gbxml {
namespace {

constexpr ErrorRow<GbxmlErrorKind> kRows[] = {
    {GbxmlErrorKind::NotText, "gbXML is not UTF-8 or UTF-16 text"},
    {GbxmlErrorKind::NotWellFormed, "gbXML is not well-formed XML: {0}"},
    {GbxmlErrorKind::NotGbxml, "not a gbXML document: {0}"},
};

}  // namespace

std::string GbxmlError::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(detail_)});
}

}  // namespace om::gbxml
