#pragma once
// The one shape of an error type's message table. Each kind enum ends in `Count`; its table has
// one row per kind, in enum order, each naming its kind beside its template:
//
//   enum class ZipErrorKind : std::uint8_t { NameTooLong, TooLarge, Count };
//   constexpr ErrorRow<ZipErrorKind> kRows[] = {
//       {ZipErrorKind::NameTooLong, "entry name is {0} bytes"},
//       {ZipErrorKind::TooLarge, "entry is {1} bytes"},
//   };
//   std::string ZipError::message() const {
//     return format_message(row_text<kRows>(kind_), {name_size_, size_});
//   }
//
// Every template is filled from the same argument list (all the type's fields, in a fixed
// order); a template names the ones it shows by position. row_text is the only lookup, and it
// proves at compile time that the table has exactly one row per kind, in order, so a missing,
// extra or misplaced row does not build.

#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace om {

template <class Kind>
struct ErrorRow {
  Kind kind;
  std::string_view text;
};

template <class Kind>
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::Count);

// The kind enum of a table: its rows are ErrorRow, or a row of the area's own that carries more
// beside `kind` and `text` (a variant name, say).
template <const auto& Rows>
using RowKind = std::remove_cvref_t<decltype(Rows[0].kind)>;

// True when `rows` holds one row per kind, in enum order.
template <class Rows>
constexpr bool rows_follow_enum(const Rows& rows) {
  using Kind = std::remove_cvref_t<decltype(rows[0].kind)>;
  if (std::size(rows) != kKindCount<Kind>) return false;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  }
  return true;
}

// The row of a kind; every lookup goes through here, so every table is checked.
template <const auto& Rows>
constexpr const auto& error_row(RowKind<Rows> kind) {
  static_assert(rows_follow_enum(Rows),
                "an error table needs one row per kind of its enum, in the enum's order");
  return Rows[static_cast<std::size_t>(kind)];
}

template <const auto& Rows>
constexpr std::string_view row_text(RowKind<Rows> kind) {
  return error_row<Rows>(kind).text;
}

}  // namespace om
