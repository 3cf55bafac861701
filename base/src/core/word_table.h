#pragma once
// A fixed-word argument ("facades", "auto", "f32", ...): one table per argument gives the value of
// a word, the word of a value, and the refusal of any other text, so the boundary, the kernel and
// the JSON records read the same words and refuse with the same text.
//
//   inline constexpr auto kComposeLevels = make_word_table<ComposeLevel>(
//       "invalid compose level '{0}' (expected one of: {2})",
//       {{ComposeLevel::Tile, "tile"}, {ComposeLevel::Layer, "layer"}});
//   Result<ComposeLevel, std::string> level = kComposeLevels.parse(text);
//
// The refusal template is filled from {the text as given, the text quoted, the words joined by
// ", ", the words quoted and joined as in `"a", "b" or "c"`, the words joined by "|"}. Words
// match byte for byte.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/result.h"

namespace om {

template <class E>
struct WordRow {
  E value;
  std::string_view word;
};

template <class E, std::size_t N>
class WordTable {
 public:
  using value_type = E;

  consteval WordTable(std::string_view refusal, const WordRow<E> (&rows)[N]) : refusal_(refusal) {
    for (std::size_t i = 0; i < N; ++i) {
      values_[i] = rows[i].value;
      words_[i] = rows[i].word;
      for (std::size_t k = 0; k < i; ++k) {
        // Not a constant expression, so a table that repeats a word or a value does not build.
        if (words_[k] == words_[i] || values_[k] == values_[i]) throw "a word table repeats a row";
      }
    }
  }

  constexpr std::optional<E> find(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (words_[i] == text) return values_[i];
    }
    return std::nullopt;
  }

  // The word of a value; empty for a value outside the table.
  constexpr std::string_view word(E value) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values_[i] == value) return words_[i];
    }
    return {};
  }

  // The words in table order (the order the refusal lists them).
  constexpr const std::array<std::string_view, N>& words() const { return words_; }

  std::string refusal_text(std::string_view given) const {
    std::string listed, quoted, barred;
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) listed += ", ";
      listed += words_[i];
      if (i != 0) quoted += i + 1 == N ? " or " : ", ";
      append_quoted(quoted, words_[i]);
      if (i != 0) barred += '|';
      barred += words_[i];
    }
    return format_message(refusal_, {given, Quoted{given}, listed, quoted, barred});
  }

  Result<E, std::string> parse(std::string_view text) const {
    if (const std::optional<E> v = find(text)) return *v;
    return fail(refusal_text(text));
  }

 private:
  std::string_view refusal_;
  std::array<E, N> values_{};
  std::array<std::string_view, N> words_{};
};

template <class E, std::size_t N>
consteval WordTable<E, N> make_word_table(std::string_view refusal, const WordRow<E> (&rows)[N]) {
  return WordTable<E, N>(refusal, rows);
}

}  // namespace om
