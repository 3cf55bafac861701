#pragma once
// A cursor over the compact floor group text the worker writes for a range chunk. The text has
// one fixed layout, so the chunk merge takes its literals, number texts, string texts and object
// spans in turn instead of parsing it: every span it hands back borrows the text, and only the
// numbers computed with are read as numbers. Nothing is skipped: a blank is a byte like any
// other and fails the next expectation. A refusal names the floor and the byte it stopped at.
//
//   ByteScanner s{chunk_text, 0, floor_key};
//   if (auto st = s.expect("{\"output\":["); !st) return fail(st.error());
//   auto start = s.u64_value();

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "interior_parts/field_error.h"

namespace om::interior {

struct ByteScanner {
  std::string_view data;
  std::size_t pos = 0;
  std::string_view floor_key;

  Status<FieldError> expect(std::string_view literal);
  // Whether the bytes at `pos` are `literal`; nothing moves.
  bool at(std::string_view literal) const { return data.substr(pos).starts_with(literal); }
  Result<std::string_view, FieldError> number_text();
  Result<std::string_view, FieldError> string_text();
  Result<std::string_view, FieldError> object_text();
  Result<std::uint64_t, FieldError> u64_value();
  Result<double, FieldError> f64_value();

  // "floor {key}: {middle} (byte {pos})".
  FieldError refusal(std::string_view middle) const;
};

// A number text read with the scanner's float syntax (no byte position involved).
std::optional<double> scan_f64(std::string_view text);

}  // namespace om::interior
