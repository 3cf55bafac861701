#pragma once
// The characters the quoted form of a message writes as \u{x}: those a reader could not see
// (controls, format characters, separators other than the plain space, private use, unassigned
// code points and noncharacters) and those that would fuse with the character before them
// (grapheme-extending marks). One generated table (quoted_form_table.cpp, from
// scripts/gen_quoted_form_table.py) pinned to one Unicode version.

#include <string_view>

namespace om {

bool quoted_form_escapes(char32_t cp);

// The Unicode version the table was generated from.
extern const std::string_view kQuotedFormUnicodeVersion;

}  // namespace om
