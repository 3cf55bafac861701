#pragma once
// Typed values converted from a generic value that was read already: a member kept as
// json::OwnedValue, the buffered members of a grouped record (json_groups.h), a lenient member
// (json_lenient.h). The types, field tables, number rules and refusal texts are the text
// reader's (json_record.h), both taken from json_rules.h, with two differences that come from
// the value being complete:
//   - a refusal carries no position: the caller places it;
//   - an array longer than a fixed length is "invalid length {n}, expected {N} elements in
//     sequence", and a record given as an array with elements past its fields is "invalid
//     length {n}, expected fewer elements in array" (the text reader meets the extra element
//     first and says "trailing characters").
//
//   std::string error;
//   Aggregates a{};
//   if (!json::from_value(doc.root(), a, error)) { /* error: "missing field `area`" */ }
//
// An object of a generic value has resolved its repeated keys already (the value read last), so
// a record converted from one never sees a duplicate field.

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_record.h"

namespace om::json {

template <class T>
struct FromValue;

// Converts `v` into `out`; on failure `error` holds the refusal text (without a position).
template <class T>
bool from_value(Value v, T& out, std::string& error) {
  return FromValue<T>::convert(v, out, error);
}

// What a record given as too long an array expects.
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// How a refusal describes a value, in the text reader's words: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_value(Value v);

// Refusal builders: each stores its text in `error` and returns false.
bool value_invalid_type(Value v, std::string_view expected, std::string& error);
bool value_invalid_value(Value v, std::string_view expected, std::string& error);
bool value_invalid_length(std::uint64_t n, std::string_view expected, std::string& error);

// The refusal of a whole document whose top-level value has the wrong type ("a map",
// "a sequence"), placed after that value as the text reader would place it.
JsonError root_type_error(Value root, std::string_view text, std::string_view expected);

namespace detail {
// The literal of a number value, as the text reader would have scanned it.
inline Number number_of(Value v) {
  Number n{};
  switch (v.kind()) {
    case Kind::U64: n.kind = Number::Kind::U64; n.u = v.as_u64(); break;
    case Kind::I64: n.kind = Number::Kind::I64; n.i = v.as_i64(); break;
    default: n.kind = Number::Kind::F64; n.f = v.as_f64(); break;
  }
  return n;
}
}  // namespace detail

template <detail::NumberMember T>
struct FromValue<T> {
  static bool convert(Value v, T& out, std::string& error) {
    constexpr std::string_view expected = detail::kNumberName<T>;
    if (!v.is_number()) return value_invalid_type(v, expected, error);
    switch (detail::fit_number(detail::number_of(v), out)) {
      case detail::NumberFit::Ok: return true;
      case detail::NumberFit::NotAnInteger: return value_invalid_type(v, expected, error);
      case detail::NumberFit::OutOfRange: return value_invalid_value(v, expected, error);
    }
    return false;
  }
};

template <>
struct FromValue<bool> {
  static bool convert(Value v, bool& out, std::string& error) {
    if (!v.is_bool()) return value_invalid_type(v, kExpectBoolean, error);
    out = v.as_bool();
    return true;
  }
};

template <>
struct FromValue<std::string> {
  static bool convert(Value v, std::string& out, std::string& error) {
    if (!v.is_string()) return value_invalid_type(v, kExpectString, error);
    out.assign(v.as_string());
    return true;
  }
};

// A string viewed where the document holds it: valid as long as the document and its text.
template <>
struct FromValue<std::string_view> {
  static bool convert(Value v, std::string_view& out, std::string& error) {
    if (!v.is_string()) return value_invalid_type(v, kExpectString, error);
    out = v.as_string();
    return true;
  }
};

template <class T>
struct FromValue<std::optional<T>> {
  static bool convert(Value v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T t{};
    if (!FromValue<T>::convert(v, t, error)) return false;
    out = std::move(t);
    return true;
  }
};

template <class T>
struct FromValue<std::vector<T>> {
  static bool convert(Value v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, kExpectSequence, error);
    out.clear();
    out.reserve(v.size());
    for (Value e : v.elements()) {
      T t{};
      if (!FromValue<T>::convert(e, t, error)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
};

// Members in document order (a repeated key was resolved by the document: first place, last
// value), each converted as a T.
template <class T>
struct FromValue<Map<T>> {
  static bool convert(Value v, Map<T>& out, std::string& error) {
    if (!v.is_object()) return value_invalid_type(v, kExpectMap, error);
    out.entries.clear();
    out.entries.reserve(v.size());
    for (const Member m : v.members()) {
      T t{};
      if (!FromValue<T>::convert(m.value, t, error)) return false;
      out.entries.emplace_back(std::string(m.key), std::move(t));
    }
    return true;
  }
};

// Absent keeps the default (the record sees it as optional); present, null included, must be a T.
template <class T>
struct FromValue<Defaulted<T>> {
  static bool convert(Value v, Defaulted<T>& out, std::string& error) {
    return FromValue<T>::convert(v, out.value, error);
  }
};

// Elements are converted in order before the length is judged, so a bad element ahead of a
// missing one is what gets reported.
template <class T, std::size_t N>
struct FromValue<std::array<T, N>> {
  static std::string expected() { return array_expected(N); }
  static bool convert(Value v, std::array<T, N>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, expected(), error);
    std::size_t i = 0;
    for (Value e : v.elements()) {
      if (i == N) break;
      if (!FromValue<T>::convert(e, out[i], error)) return false;
      ++i;
    }
    if (i < N) return value_invalid_length(i, expected(), error);
    if (v.size() > N) return value_invalid_length(v.size(), elements_expected(N), error);
    return true;
  }
};

template <IsVariants E>
struct FromValue<E> {
  static bool convert(Value v, E& out, std::string& error) {
    if constexpr (HasObjectForm<E>) {
      if (v.is_object()) return convert_object(v, out, error);
    }
    if (!v.is_string()) return value_invalid_type(v, Variants<E>::expected, error);
    return word(v.as_string(), out, error);
  }

 private:
  static bool word(std::string_view name, E& out, std::string& error) {
    if (const auto found = Variants<E>::words.find(name)) {
      out = *found;
      return true;
    }
    const auto& words = Variants<E>::words.words();
    error = unknown_variant_text(name, words.data(), words.size());
    return false;
  }
  // The text reader's object form; a second member is what that reader meets after the null.
  static bool convert_object(Value v, E& out, std::string& error) {
    if (v.size() == 0) {
      error = invalid_type_text(kEmptyMap, Variants<E>::expected);
      return false;
    }
    const Member m = *v.members().begin();
    if (!word(m.key, out, error)) return false;
    if (!m.value.is_null()) return value_invalid_type(m.value, kExpectUnitVariant, error);
    if (v.size() > 1) {
      error = json_error_text(JsonErrorCode::TrailingCharacters);
      return false;
    }
    return true;
  }
};

template <IsRecord T>
struct FromValue<T> {
  using R = Record<T>;
  using F = detail::RecordFields<T>;
  static constexpr std::size_t N = F::N;

  static bool convert_field(Value v, T& out, std::size_t i, std::string& error) {
    return F::with_member(out, i, [&](auto& member) {
      return FromValue<std::remove_reference_t<decltype(member)>>::convert(v, member, error);
    });
  }

  static bool convert(Value v, T& out, std::string& error) {
    if (v.is_object()) {
      std::bitset<N> seen;
      for (const Member m : v.members()) {
        const std::size_t i = F::index_of(m.key);
        if (i == N) {
          if constexpr (R::unknown == UnknownFields::Refuse) {
            error = unknown_field_text(m.key, F::names.data(), N);
            return false;
          }
          continue;
        }
        seen[i] = true;
        if (!convert_field(m.value, out, i, error)) return false;
      }
      if (const std::size_t i = F::first_missing(seen); i < N) {
        error = missing_field_text(F::names[i]);
        return false;
      }
      return true;
    }
    if (v.is_array() && R::forms == RecordForms::ObjectOrArray) {
      auto it = v.elements().begin();
      const auto end = v.elements().end();
      for (std::size_t i = 0; i < N; ++i) {
        if (it != end) {
          if (!convert_field(*it, out, i, error)) return false;
          ++it;
        } else if (F::needed_in_array(i)) {
          return value_invalid_length(i, record_array_expected(R::name, N), error);
        }
      }
      if (it != end) return value_invalid_length(v.size(), kExpectFewerElements, error);
      return true;
    }
    return value_invalid_type(v, record_expected(R::name), error);
  }
};

}  // namespace om::json
