#pragma once
// Fixed message templates filled with typed fields. Every kernel error type keeps one table of
// templates ("index {0} out of range: the mesh has {1} vertices") and formats through here, so
// numbers, floats and quoted texts are written the same way in every message.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace om {

// A text shown in quoted form: "…" with \" \\ \t \r \n \0 escaped, and every other character a
// reader could not see or that would fuse with the one before it (core/quoted_form_table.h) as
// \u{hex}; an invalid UTF-8 byte shows as U+FFFD.
struct Quoted {
  std::string_view text;
};

using MessageArg = std::variant<std::uint64_t, std::int64_t, double, std::string_view, Quoted>;

// Writes `tmpl` with each "{i}" replaced by args[i]; integers in decimal, floats in the
// positional shortest round-trip form (100000, 123456.5, NaN, inf, -inf).
std::string format_message(std::string_view tmpl, std::initializer_list<MessageArg> args);

void append_quoted(std::string& out, std::string_view text);
std::string quote_text(std::string_view text);

}  // namespace om
