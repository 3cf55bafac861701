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
//   };
//   Result<Aggregates, JsonError> r = json::read_typed<Aggregates>(text);
//
// Member types read out of the box: double, float, std::uint64_t, std::uint32_t, std::uint16_t,
// std::uint8_t, std::int64_t, bool, std::string, std::optional<T> (null or absent),
// json::Defaulted<T> (absent, or a T; never null), std::vector<T>, std::array<T, N>, json::Map<T>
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
};

template <class T>
struct Record;

// A string enum: specialise with `static constexpr std::string_view expected` (the text after
// "expected" in a type refusal) and `static constexpr std::array<std::pair<std::string_view, E>,
// K> variants`.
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
};

// A member kept as a generic value that must be an object ("expected a map" otherwise).
struct OwnedObject : OwnedValue {};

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

 private:
  detail::Scanner s_;
  std::string scratch_;
};

// "integer `5`", "floating point `5.0`", "string \"x\"", "null", "boolean `true`", "sequence",
// "map": how a refusal describes a value.
std::string describe_number(const detail::Number& n);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

template <class T>
struct Reader;

template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class E>
concept IsVariants = requires { Variants<E>::variants; };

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

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<Defaulted<T>> : std::true_type {};

template <class T>
bool read_float(RecordReader& r, T& out, std::string_view expected) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.invalid_type(expected);
  Number n{};
  if (!r.read_number(n)) return false;
  double v = n.f;
  if (n.kind == Number::Kind::U64) v = static_cast<double>(n.u);
  if (n.kind == Number::Kind::I64) v = static_cast<double>(n.i);
  out = static_cast<T>(v);
  return true;
}

template <class T>
bool read_integer(RecordReader& r, T& out, std::string_view expected) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.invalid_type(expected);
  Number n{};
  if (!r.read_number(n)) return false;
  if (n.kind == Number::Kind::F64) {
    return r.fail_here("invalid type: " + describe_number(n) + ", expected " +
                       std::string(expected));
  }
  using L = std::numeric_limits<T>;
  if (n.kind == Number::Kind::U64) {
    if (n.u > static_cast<std::uint64_t>(L::max())) return r.invalid_value(n, expected);
    out = static_cast<T>(n.u);
    return true;
  }
  if constexpr (std::is_signed_v<T>) {
    if (n.i < static_cast<std::int64_t>(L::min())) return r.invalid_value(n, expected);
    out = static_cast<T>(n.i);
    return true;
  } else {
    return r.invalid_value(n, expected);
  }
}
}  // namespace detail

template <>
struct Reader<double> {
  static bool read(RecordReader& r, double& out) { return detail::read_float(r, out, "f64"); }
};
// Narrowed to the nearest float; beyond its range the value becomes infinite.
template <>
struct Reader<float> {
  static bool read(RecordReader& r, float& out) { return detail::read_float(r, out, "f32"); }
};
template <>
struct Reader<std::uint64_t> {
  static bool read(RecordReader& r, std::uint64_t& out) {
    return detail::read_integer(r, out, "u64");
  }
};
template <>
struct Reader<std::uint32_t> {
  static bool read(RecordReader& r, std::uint32_t& out) {
    return detail::read_integer(r, out, "u32");
  }
};
template <>
struct Reader<std::uint16_t> {
  static bool read(RecordReader& r, std::uint16_t& out) {
    return detail::read_integer(r, out, "u16");
  }
};
template <>
struct Reader<std::uint8_t> {
  static bool read(RecordReader& r, std::uint8_t& out) {
    return detail::read_integer(r, out, "u8");
  }
};
template <>
struct Reader<std::int64_t> {
  static bool read(RecordReader& r, std::int64_t& out) {
    return detail::read_integer(r, out, "i64");
  }
};

template <>
struct Reader<bool> {
  static bool read(RecordReader& r, bool& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != 't' && c != 'f') return r.invalid_type("a boolean");
    return r.read_bool(out);
  }
};

template <>
struct Reader<std::string> {
  static bool read(RecordReader& r, std::string& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '"') return r.invalid_type("a string");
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
    if (c != '[') return r.invalid_type("a sequence");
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
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static bool read(RecordReader& r, std::array<T, N>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '[') return r.invalid_type(expected());
    if (!r.enter()) return false;
    bool first = true, more = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) {
        if (!r.end_array()) return false;
        return r.invalid_length(i, expected());
      }
      if (!Reader<T>::read(r, out[i])) return false;
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
};

template <class T>
struct Reader<Map<T>> {
  static bool read(RecordReader& r, Map<T>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.invalid_type("a map");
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
    if (c != '"') return r.invalid_type(Variants<E>::expected);
    std::string name;
    if (!r.read_string(name)) return false;
    std::array<std::string_view, Variants<E>::variants.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (Variants<E>::variants[i].first == name) {
        out = Variants<E>::variants[i].second;
        return true;
      }
      names[i] = Variants<E>::variants[i].first;
    }
    std::string text = "unknown variant `" + name + "`, ";
    text += names.empty() ? "there are no variants" : "expected " + one_of(names.data(), names.size());
    return r.fail_here(std::move(text));
  }
};

template <IsRecord T>
struct Reader<T> {
  using R = Record<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(R::fields)>>;

  template <std::size_t I>
  using MemberType = std::remove_reference_t<decltype(std::declval<T&>().*(std::get<I>(R::fields).member))>;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> keys(std::index_sequence<I...>) {
    return {std::get<I>(R::fields).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, N> required(std::index_sequence<I...>) {
    return {!detail::IsOptional<MemberType<I>>::value...};
  }
  template <std::size_t... I>
  static bool read_field(RecordReader& r, T& out, std::size_t i, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = Reader<MemberType<I>>::read(r, out.*(std::get<I>(R::fields).member)), true)
                   : false) ||
           ...);
    return ok;
  }

  static std::string expected() { return "struct " + std::string(R::name); }

  static bool read(RecordReader& r, T& out) {
    constexpr auto seq = std::make_index_sequence<N>{};
    static constexpr std::array<std::string_view, N> names = keys(seq);
    static constexpr std::array<bool, N> needed = required(seq);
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
        std::size_t i = 0;
        while (i < N && names[i] != key) ++i;
        if (i == N) {
          if constexpr (R::unknown == UnknownFields::Refuse) {
            std::string text = "unknown field `" + key + "`, ";
            text += N == 0 ? "there are no fields" : "expected " + one_of(names.data(), N);
            return r.field_refused(std::move(text));
          }
          if (!r.colon() || !r.skip_value()) return false;
          continue;
        }
        if (seen[i]) return r.field_refused("duplicate field `" + key + "`");
        seen[i] = true;
        if (!r.colon() || !read_field(r, out, i, seq)) return false;
      }
      if (!r.end_object()) return false;
      for (std::size_t i = 0; i < N; ++i) {
        if (needed[i] && !seen[i]) return r.fail_here("missing field `" + std::string(names[i]) + "`");
      }
      r.leave();
      return true;
    }
    if (c == '[' && R::forms == RecordForms::ObjectOrArray) {
      if (!r.enter()) return false;
      bool first = true, more = false;
      for (std::size_t i = 0; i < N; ++i) {
        if (!r.next_element(first, more)) return false;
        if (more) {
          if (!read_field(r, out, i, seq)) return false;
        } else if (needed[i]) {
          if (!r.end_array()) return false;
          return r.invalid_length(i, expected() + " with " + std::to_string(N) +
                                         (N == 1 ? " element" : " elements"));
        }
      }
      if (!r.end_array()) return false;
      r.leave();
      return true;
    }
    return r.invalid_type(expected());
  }
};

}  // namespace om::json
