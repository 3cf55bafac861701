/*
 * Fills the boundary's refusal templates and writes lists of names in the host's own wording.
 */
#include "boundary/boundary_texts.h"

#include "core/message.h"

namespace om::py {

std::string BoundaryFault::message() const {
  return format_message(row_text<kBoundaryFaults>(kind), {subject, detail, first, second, third});
}

std::string quoted_names_text(std::span<const std::string_view> names, bool conjunction) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // With the conjunction, three names 'a', 'b', 'c' take ", " before 'b' and ", and " before
      // 'c'; two names take " and "; without it every join is ", ".
      if (!conjunction || (names.size() > 2 && i + 1 < names.size())) {
        out += kNameSeparator;
      } else {
        out += names.size() == 2 ? kLastOfTwo : kLastOfMany;
      }
    }
    out += kNameQuote;
    out += names[i];
    out += kNameQuote;
  }
  return out;
}

}  // namespace om::py
