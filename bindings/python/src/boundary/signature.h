#pragma once
// Parameter tables, parsed at compile time from the text signature the host sees, so the
// signature text is the one source of names, defaults, keyword-only and positional-only marks.

#include <array>
#include <cstddef>
#include <string_view>

#include "boundary/boundary_texts.h"

namespace om::py {

inline constexpr std::size_t kMaxParams = 40;

inline constexpr std::size_t kNoParam = kMaxParams;

struct Param {
  std::string_view name;
  std::string_view default_text;  // as the signature writes it: None, True, 0.05, 'tile', ...
  bool has_default = false;
  bool keyword_only = false;
  bool positional_only = false;
};

struct ParamTable {
  std::array<Param, kMaxParams> params{};
  std::size_t count = 0;
  std::size_t positional = 0;  // parameters that may be given by position
  // `**name` ends the signature: every keyword that names no parameter goes there, in call order.
  std::string_view var_keywords;
  bool has_var_keywords = false;
  bool valid = true;

  constexpr std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (params[i].name == name) return i;
    }
    return kNoParam;
  }
};

namespace detail {
constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr bool is_name(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// The default forms the boundary turns into host objects: None, True, False, a quoted text
// without escapes, or a decimal number; `...` (Ellipsis) marks a default the wrapper supplies.
constexpr bool is_default_literal(std::string_view s) {
  namespace words = signature_words;
  if (s == words::kNone || s == words::kTrue || s == words::kFalse || s == words::kSupplied) return true;
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2).find_first_of(words::kQuoteOrEscape) == std::string_view::npos;
  }
  if (s.empty()) return false;
  bool digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (!(c == '.' || c == 'e' || c == 'E' || ((c == '-' || c == '+') && (i == 0 || s[i - 1] == 'e' || s[i - 1] == 'E')))) {
      return false;
    }
  }
  return digit;
}
}  // namespace detail

// "(a, b=None, /, c=1, *, d=False, **options)": top-level commas split parameters; brackets and quotes in a
// default are skipped over.
constexpr ParamTable parse_signature(std::string_view sig) {
  ParamTable t;
  if (sig.size() < 2 || sig.front() != '(' || sig.back() != ')') {
    t.valid = false;
    return t;
  }
  std::string_view body = sig.substr(1, sig.size() - 2);
  bool kw_only = false;
  std::size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    const char c = i < body.size() ? body[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string_view item = detail::trim(body.substr(start, i - start));
      start = i + 1;
      if (item.empty()) {
        if (i < body.size() || t.count > 0) t.valid = false;
        continue;
      }
      if (t.has_var_keywords) t.valid = false;  // `**name` must come last
      if (item.substr(0, signature_words::kVarKeywords.size()) == signature_words::kVarKeywords) {
        t.var_keywords = detail::trim(item.substr(signature_words::kVarKeywords.size()));
        t.has_var_keywords = true;
        if (!detail::is_name(t.var_keywords) || t.find(t.var_keywords) != kNoParam) t.valid = false;
        continue;
      }
      if (item == signature_words::kKeywordOnly) {
        kw_only = true;
        continue;
      }
      if (item == signature_words::kPositionalOnly) {
        for (std::size_t k = 0; k < t.count; ++k) t.params[k].positional_only = true;
        continue;
      }
      if (t.count == kMaxParams) {
        t.valid = false;
        return t;
      }
      Param p;
      const std::size_t eq = item.find('=');
      p.name = detail::trim(item.substr(0, eq));
      p.has_default = eq != std::string_view::npos;
      if (p.has_default) p.default_text = detail::trim(item.substr(eq + 1));
      if (!detail::is_name(p.name) || (p.has_default && !detail::is_default_literal(p.default_text)) ||
          t.find(p.name) != kNoParam) {
        t.valid = false;
      }
      p.keyword_only = kw_only;
      t.params[t.count++] = p;
      if (!kw_only) ++t.positional;
    }
  }
  if (depth != 0 || quote) t.valid = false;
  return t;
}

}  // namespace om::py
