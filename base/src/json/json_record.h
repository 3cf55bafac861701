#pragma once
// Typed records read straight from JSON text, with the refusal texts users see ("missing field
// `x`", "duplicate field `x`", "unknown field `x`, expected …", "invalid type: …, expected …",
// "invalid value: …", "invalid length …"), each followed by " at line {l} column {c}".
//
// Declare a record in a few lines:
//
//   struct Aggregates { double area; std::uint64_t count; std::optional<std::string> note; };
//   template <> struct om::json::Record<Aggregates> : om::json::RecordDefaults {
//     static constexpr std::string_view name = "Aggregates";      // "expected struct Aggregates"
//     static constexpr auto fields = std::tuple{
//         json::field("area", &Aggregates::area),                 // required: plain member type
//         json::field("count", &Aggregates::count),
//         json::field("note", &Aggregates::note)};                // optional: std::optional<U>
//     // static constexpr RecordForms forms = RecordForms::ObjectOnly;   (default: also arrays)
//     // static constexpr UnknownFields unknown = UnknownFields::Refuse; (default: skipped)
//     // static constexpr std::size_t array_minimum = 2;  (default: the required members only)
//   };
//   Result<Aggregates, JsonError> r = json::read_typed<Aggregates>(text);
//
// Member types read out of the box: double, float, std::uint64_t, std::uint32_t, std::uint16_t,
// std::uint8_t, std::int64_t, json::Usize (a u64 refused as "usize"), bool, std::string,
// std::optional<T> (null or absent), json::Defaulted<T> (absent, or a T; never null),
// std::vector<T>, std::array<T, N>, json::Tuple<T, N> (the same, refused as "a tuple of size N"),
// json::Map<T>
// (an object keyed by any string), json::OwnedValue (any value, kept generic), json::OwnedObject
// (an object, kept generic), json::Skip (read and dropped), other records, and string enums
// through json::Variants<E>.
// Add a type by specialising json::Reader<T> on the RecordReader primitives below.
//
// Reading is streaming, so a refusal is reported where it is met in document order. Values of
// skipped members are only checked for well-formedness (no depth limit, no number range).

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_reader.h"
#include "json/json_rules.h"
#include "json/json_scanner.h"

namespace om::json {

// ---- declarations ---------------------------------------------------------------------------

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

enum class RecordForms : std::uint8_t { ObjectOrArray, ObjectOnly };
enum class UnknownFields : std::uint8_t { Skip, Refuse };

struct RecordDefaults {
  static constexpr RecordForms forms = RecordForms::ObjectOrArray;
  static constexpr UnknownFields unknown = UnknownFields::Skip;
  // The elements an array form must hold, optional members included: a shorter array is refused
  // with "invalid length" even when every member it lacks is optional.
  static constexpr std::size_t array_minimum = 0;
};

template <class T>
struct Record;

// A string enum: specialise with `static constexpr std::string_view expected` (the text after
// "expected" in a type refusal) and `static constexpr const auto& words`, the enum's word table
// (core/word_table.h), so a record reads the very words the rest of the kernel reads. An enum
// whose documents may also name a word as the one-member object {"word": null} opts in with
// `static constexpr bool object_form = true`; every other enum refuses an object like any other
// value that is not a string.
template <class E>
struct Variants;

// An object keyed by any string, in first-seen order; a repeated key keeps the value read last.
template <class T>
struct Map {
  std::vector<std::pair<std::string, T>> entries;
};

// A member kept as a generic value (its own small document over the same text).
struct OwnedValue {
  std::unique_ptr<Document> doc;
  Value value() const { return doc->root(); }
};

// A member read for well-formedness only and dropped.
struct Skip {};

// An optional member that may be absent (it then keeps its default) but not null: when present
// it must be a T.
template <class T>
struct Defaulted {
  T value{};
  friend bool operator==(const Defaulted&, const Defaulted&) = default;
};
namespace detail {
template <class T>
struct IsOptional<Defaulted<T>> : std::true_type {};
}  // namespace detail

// A member kept as a generic value that must be an object ("expected a map" otherwise).
struct OwnedObject : OwnedValue {};

// An unsigned 64-bit integer whose refusals say "usize" ("invalid value: integer `-1`, expected
// usize", "invalid type: floating point `1.0`, expected usize").
struct Usize {
  std::uint64_t value = 0;
  friend bool operator==(const Usize&, const Usize&) = default;
};

// N values given as an array of exactly N elements, refused as "a tuple of size N" where
// std::array says "an array of length N".
template <class T, std::size_t N>
struct Tuple {
  std::array<T, N> items{};
  friend bool operator==(const Tuple&, const Tuple&) = default;
};

// ---- the reader -----------------------------------------------------------------------------

class RecordReader {
 public:
  RecordReader(std::string_view text, std::uint32_t max_depth);

  // The next byte that is not whitespace (not consumed), or -1 at the end.
  int peek() { return s_.peek_nonws(); }
  // "EOF while parsing a value" where a value was due.
  bool eof_value() { return s_.fail_peek(JsonErrorCode::EofWhileParsingValue); }

  // At '-' or a digit: one number (range checked).
  bool read_number(detail::Number& out) { return s_.scan_number(out); }
  // At '"': one string, decoded into `out`.
  bool read_string(std::string& out);
  // At 'n': the literal null.
  bool read_null();
  // At 't' or 'f': the literal.
  bool read_bool(bool& out);

  // At '[' or '{': one level deeper (refused past the depth limit), the bracket consumed.
  bool enter();
  void leave() { ++s_.remaining_depth; }
  // Inside an array: more is false at the closing bracket (left for end_array).
  bool next_element(bool& first, bool& more);
  // After the elements a reader wanted: the closing bracket, or the refusal of what follows.
  bool end_array();
  // Inside an object: the next key into `key`, or more false at the closing brace.
  bool next_key(bool& first, bool& more, std::string& key);
  bool colon();
  bool end_object();

  bool skip_value() { return s_.skip_value(); }
  bool read_generic(OwnedValue& out);

  // Refusals, positioned as users see them.
  // The value at the current position has the wrong JSON type: it is read to describe it.
  bool invalid_type(std::string_view expected);
  // A number read just now is out of the expected range.
  bool invalid_value(const detail::Number& n, std::string_view expected);
  bool invalid_length(std::uint64_t n, std::string_view expected);
  // After a record's key: a repeated or unknown field (position after the key's whitespace).
  bool field_refused(std::string text);
  bool fail_here(std::string text) { return s_.fail_record_here(std::move(text)); }

  // Nothing but whitespace left.
  bool finish();
  JsonError take_error() { return std::move(s_.error); }
  std::string_view text() const { return s_.text(); }
  // Bytes of the text consumed so far (after `peek`, the next value starts here).
  std::size_t offset() const { return s_.offset(); }

 private:
  detail::Scanner s_;
  std::string scratch_;
};

template <class T>
struct Reader;

template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class E>
concept IsVariants = requires { Variants<E>::words; };
template <class E>
concept HasObjectForm = IsVariants<E> && requires { requires Variants<E>::object_form; };

// What the object form of a string enum expects of the member's value, and calls an object
// without members.
inline constexpr std::string_view kExpectUnitVariant = "unit variant";
inline constexpr std::string_view kEmptyMap = "an empty map";

// Reads one T from `text` (nothing but whitespace after it).
template <class T>
Result<T, JsonError> read_typed(std::string_view text, ParseOptions options = {}) {
  if (text.size() > kMaxDocumentBytes) {
    return fail(JsonError::without_position(JsonErrorCode::DocumentTooLarge));
  }
  RecordReader r(text, options.max_depth);
  T out{};
  if (!Reader<T>::read(r, out) || !r.finish()) return fail(r.take_error());
  return out;
}

// ---- value readers ----------------------------------------------------------------------------

namespace detail {
inline bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }
}  // namespace detail

namespace detail {
// One number into an integer or floating member; `expected` names the member in refusals.
template <class T>
bool read_number_member(RecordReader& r, T& out, std::string_view expected) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.invalid_type(expected);
  Number n{};
  if (!r.read_number(n)) return false;
  switch (fit_number(n, out)) {
    case NumberFit::Ok: return true;
    case NumberFit::NotAnInteger:
      return r.fail_here(invalid_type_text(describe_number(n), expected));
    case NumberFit::OutOfRange: return r.invalid_value(n, expected);
  }
  return false;
}

// At most N elements into `out`, refused with "invalid length k, expected {expected}" when fewer
// come and "trailing characters" when more do.
template <class T, std::size_t N>
bool read_fixed_array(RecordReader& r, std::array<T, N>& out, const std::string& expected) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '[') return r.invalid_type(expected);
  if (!r.enter()) return false;
  bool first = true, more = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!r.next_element(first, more)) return false;
    if (!more) {
      if (!r.end_array()) return false;
      return r.invalid_length(i, expected);
    }
    if (!Reader<T>::read(r, out[i])) return false;
  }
  if (!r.end_array()) return false;
  r.leave();
  return true;
}
}  // namespace detail

template <detail::NumberMember T>
struct Reader<T> {
  static bool read(RecordReader& r, T& out) {
    return detail::read_number_member(r, out, detail::kNumberName<T>);
  }
};

template <>
struct Reader<Usize> {
  static bool read(RecordReader& r, Usize& out) {
    return detail::read_number_member(r, out.value, kExpectUsize);
  }
};

template <>
struct Reader<bool> {
  static bool read(RecordReader& r, bool& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != 't' && c != 'f') return r.invalid_type(kExpectBoolean);
    return r.read_bool(out);
  }
};

template <>
struct Reader<std::string> {
  static bool read(RecordReader& r, std::string& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '"') return r.invalid_type(kExpectString);
    return r.read_string(out);
  }
};

template <>
struct Reader<OwnedValue> {
  static bool read(RecordReader& r, OwnedValue& out) { return r.read_generic(out); }
};

template <>
struct Reader<OwnedObject> {
  static bool read(RecordReader& r, OwnedObject& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.invalid_type("a map");
    return r.read_generic(out);
  }
};

template <class T>
struct Reader<Defaulted<T>> {
  static bool read(RecordReader& r, Defaulted<T>& out) { return Reader<T>::read(r, out.value); }
};

template <>
struct Reader<Skip> {
  static bool read(RecordReader& r, Skip&) { return r.skip_value(); }
};

template <class T>
struct Reader<std::optional<T>> {
  static bool read(RecordReader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    T v{};
    if (!Reader<T>::read(r, v)) return false;
    out = std::move(v);
    return true;
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static bool read(RecordReader& r, std::vector<T>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '[') return r.invalid_type(kExpectSequence);
    if (!r.enter()) return false;
    bool first = true, more = false;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      T v{};
      if (!Reader<T>::read(r, v)) return false;
      out.push_back(std::move(v));
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
};

template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
  static bool read(RecordReader& r, std::array<T, N>& out) {
    return detail::read_fixed_array(r, out, array_expected(N));
  }
};

template <class T, std::size_t N>
struct Reader<Tuple<T, N>> {
  static bool read(RecordReader& r, Tuple<T, N>& out) {
    return detail::read_fixed_array(r, out.items, tuple_expected(N));
  }
};

template <class T>
struct Reader<Map<T>> {
  static bool read(RecordReader& r, Map<T>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.invalid_type(kExpectMap);
    if (!r.enter()) return false;
    std::unordered_map<std::string, std::size_t> at;
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r.colon()) return false;
      T v{};
      if (!Reader<T>::read(r, v)) return false;
      const auto [it, fresh] = at.emplace(key, out.entries.size());
      if (fresh) out.entries.emplace_back(std::move(key), std::move(v));
      else out.entries[it->second].second = std::move(v);
    }
    if (!r.end_object()) return false;
    r.leave();
    return true;
  }
};

template <IsVariants E>
struct Reader<E> {
  static bool read(RecordReader& r, E& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if constexpr (HasObjectForm<E>) {
      if (c == '{') return read_object(r, out);
    }
    if (c != '"') return r.invalid_type(Variants<E>::expected);
    std::string name;
    if (!r.read_string(name)) return false;
    return word(r, name, out);
  }

 private:
  static bool word(RecordReader& r, std::string_view name, E& out) {
    if (const auto v = Variants<E>::words.find(name)) {
      out = *v;
      return true;
    }
    const auto& words = Variants<E>::words.words();
    return r.fail_here(unknown_variant_text(name, words.data(), words.size()));
  }
  // {"word": null}: the word is judged before the colon, the member's value must be null, and
  // the object ends after that one member.
  static bool read_object(RecordReader& r, E& out) {
    if (!r.enter()) return false;
    bool first = true, more = false;
    std::string name;
    if (!r.next_key(first, more, name)) return false;
    if (!more) return r.fail_here(invalid_type_text(kEmptyMap, Variants<E>::expected));
    if (!word(r, name, out) || !r.colon()) return false;
    if (r.peek() != 'n') return r.invalid_type(kExpectUnitVariant);
    if (!r.read_null() || !r.end_object()) return false;
    r.leave();
    return true;
  }
};

template <IsRecord T>
struct Reader<T> {
  using R = Record<T>;
  using F = detail::RecordFields<T>;
  static constexpr std::size_t N = F::N;

  static bool read_field(RecordReader& r, T& out, std::size_t i) {
    return F::with_member(out, i, [&r](auto& member) {
      return Reader<std::remove_reference_t<decltype(member)>>::read(r, member);
    });
  }

  static bool read(RecordReader& r, T& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c == '{') {
      if (!r.enter()) return false;
      std::bitset<N> seen;
      bool first = true, more = false;
      std::string key;
      for (;;) {
        if (!r.next_key(first, more, key)) return false;
        if (!more) break;
        const std::size_t i = F::index_of(key);
        if (i == N) {
          if constexpr (R::unknown == UnknownFields::Refuse) {
            return r.field_refused(unknown_field_text(key, F::names.data(), N));
          }
          if (!r.colon() || !r.skip_value()) return false;
          continue;
        }
        if (seen[i]) return r.field_refused(duplicate_field_text(key));
        seen[i] = true;
        if (!r.colon() || !read_field(r, out, i)) return false;
      }
      if (!r.end_object()) return false;
      if (const std::size_t i = F::first_missing(seen); i < N) {
        return r.fail_here(missing_field_text(F::names[i]));
      }
      r.leave();
      return true;
    }
    if (c == '[' && R::forms == RecordForms::ObjectOrArray) {
      if (!r.enter()) return false;
      bool first = true, more = false;
      // The elements given: a refusal names their number, not the field it stopped at, when an
      // optional field stands between the end of the array and the first required one.
      std::size_t given = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (!r.next_element(first, more)) return false;
        if (more) {
          if (!read_field(r, out, i)) return false;
          continue;
        }
        if (given == N) given = i;
        if (F::needed_in_array(i)) {
          if (!r.end_array()) return false;
          return r.invalid_length(given, record_array_expected(R::name, N));
        }
      }
      if (!r.end_array()) return false;
      r.leave();
      return true;
    }
    return r.invalid_type(record_expected(R::name));
  }
};

}  // namespace om::json
