/*
 * Valid exactly when utf8_fault finds no failing sequence.
 */
#include "text/utf8_valid.h"

#include "text/utf8_check.h"

namespace om::text {

bool utf8_valid(std::string_view bytes) { return !utf8_fault(bytes).has_value(); }

}  // namespace om::text
