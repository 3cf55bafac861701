/*
 * Turns a decode error into its display text: the kind's row template filled from a, b, name and
 * detail, then prefixed by kind.
 */
#include "fgb_ranges/fgb_error.h"

#include "core/message.h"

namespace om::fgb {

std::string FgbDecodeError::text() const {
  return format_message(row_text<kFgbErrorRows>(kind_),
                        {a_, b_, std::string_view(name_), std::string_view(detail_)});
}

std::string FgbDecodeError::message() const {
  return (kind_ == FgbErrorKind::Json ? "decoded JSON invalid: " : "flatgeobuf decode: ") + text();
}

}  // namespace om::fgb
