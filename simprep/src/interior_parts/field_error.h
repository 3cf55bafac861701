#pragma once
// The refusal of the interior daylight path: a message and the field word that says what was
// unusable. On the counting path the word only decides whether a floor's refusal is labelled
// with its selector; the host sees the message alone.

#include <cstdint>
#include <string>

#include "core/word_table.h"

namespace om::interior {

enum class FieldWord : std::uint8_t {
  Request,   // the request, a document or a selector is unusable
  Floor,     // the storeys or the named barrier do not allow the floor
  Geometry,  // a mesh cannot be read
  Merge,     // a part result does not join
};

inline constexpr auto kFieldWords = make_word_table<FieldWord>(
    "unknown field word '{0}' (expected one of: {2})",
    {{FieldWord::Request, "request"},
     {FieldWord::Floor, "floor"},
     {FieldWord::Geometry, "geometry"},
     {FieldWord::Merge, "merge"}});

struct FieldError {
  std::string message;
  FieldWord field = FieldWord::Request;
};

inline FieldError request_error(std::string message) {
  return {std::move(message), FieldWord::Request};
}

}  // namespace om::interior
