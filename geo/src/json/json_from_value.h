#pragma once
// Typed values converted from a generic value that was read already: a member kept as
// json::OwnedValue, the buffered members of a grouped record (json_groups.h), a lenient member
// (json_lenient.h). The types, rules and refusal texts are those of the text reader
// (json_record.h), with two differences that come from the value being complete:
//   - a refusal carries no position: the caller places it;
//   - an array longer than a fixed length is "invalid length {n}, expected {N} elements in
//     sequence" (the text reader meets the extra element first and says "trailing characters").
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
#include "json/json_record.h"

namespace om::json {

template <class T>
struct FromValue;

// Converts `v` into `out`; on failure `error` holds the refusal text (without a position).
template <class T>
bool from_value(Value v, T& out, std::string& error) {
  return FromValue<T>::convert(v, out, error);
}

// How a refusal describes a value, in the text reader's words: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_value(Value v);

// Refusal builders: each stores its text in `error` and returns false.
bool value_invalid_type(Value v, std::string_view expected, std::string& error);
bool value_invalid_value(Value v, std::string_view expected, std::string& error);
bool value_invalid_length(std::uint64_t n, std::string_view expected, std::string& error);

namespace detail {

template <class T>
bool float_from_value(Value v, T& out, std::string_view expected, std::string& error) {
  // An integer is converted straight to the target type: going through a double first would
  // round twice for integers beyond 2^53.
  switch (v.kind()) {
    case Kind::U64: out = static_cast<T>(v.as_u64()); return true;
    case Kind::I64: out = static_cast<T>(v.as_i64()); return true;
    case Kind::F64: out = static_cast<T>(v.as_f64()); return true;
    default: return value_invalid_type(v, expected, error);
  }
}

template <class T>
bool integer_from_value(Value v, T& out, std::string_view expected, std::string& error) {
  using L = std::numeric_limits<T>;
  switch (v.kind()) {
    case Kind::U64:
      if (v.as_u64() > static_cast<std::uint64_t>(L::max())) {
        return value_invalid_value(v, expected, error);
      }
      out = static_cast<T>(v.as_u64());
      return true;
    case Kind::I64:
      if constexpr (std::is_signed_v<T>) {
        if (v.as_i64() < static_cast<std::int64_t>(L::min())) {
          return value_invalid_value(v, expected, error);
        }
        out = static_cast<T>(v.as_i64());
        return true;
      } else {
        return value_invalid_value(v, expected, error);
      }
    default:
      return value_invalid_type(v, expected, error);
  }
}

// The field table of a declared record, addressed by a runtime index.
template <class T>
struct RecordFields {
  using R = Record<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(R::fields)>>;

  template <std::size_t I>
  using MemberType =
      std::remove_reference_t<decltype(std::declval<T&>().*(std::get<I>(R::fields).member))>;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> keys(std::index_sequence<I...>) {
    return {std::get<I>(R::fields).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, N> required(std::index_sequence<I...>) {
    return {!IsOptional<MemberType<I>>::value...};
  }
  static constexpr std::array<std::string_view, N> names = keys(std::make_index_sequence<N>{});
  static constexpr std::array<bool, N> needed = required(std::make_index_sequence<N>{});

  // N when the key is not declared.
  static std::size_t index_of(std::string_view key) {
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    return i;
  }

  template <std::size_t... I>
  static bool convert(Value v, T& out, std::size_t i, std::string& error,
                      std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I && (ok = FromValue<MemberType<I>>::convert(
                           v, out.*(std::get<I>(R::fields).member), error),
                       true)) ||
           ...);
    return ok;
  }
  static bool convert(Value v, T& out, std::size_t i, std::string& error) {
    return convert(v, out, i, error, std::make_index_sequence<N>{});
  }

  // After the members: the first required one not seen, in declaration order.
  static bool check_missing(const std::bitset<N>& seen, std::string& error) {
    for (std::size_t i = 0; i < N; ++i) {
      if (needed[i] && !seen[i]) {
        error = "missing field `" + std::string(names[i]) + "`";
        return false;
      }
    }
    return true;
  }
};

}  // namespace detail

template <>
struct FromValue<double> {
  static bool convert(Value v, double& out, std::string& error) {
    return detail::float_from_value(v, out, "f64", error);
  }
};
// Narrowed to the nearest float; beyond its range the value becomes infinite.
template <>
struct FromValue<float> {
  static bool convert(Value v, float& out, std::string& error) {
    return detail::float_from_value(v, out, "f32", error);
  }
};
template <>
struct FromValue<std::uint64_t> {
  static bool convert(Value v, std::uint64_t& out, std::string& error) {
    return detail::integer_from_value(v, out, "u64", error);
  }
};
template <>
struct FromValue<std::uint32_t> {
  static bool convert(Value v, std::uint32_t& out, std::string& error) {
    return detail::integer_from_value(v, out, "u32", error);
  }
};
template <>
struct FromValue<std::int64_t> {
  static bool convert(Value v, std::int64_t& out, std::string& error) {
    return detail::integer_from_value(v, out, "i64", error);
  }
};

template <>
struct FromValue<bool> {
  static bool convert(Value v, bool& out, std::string& error) {
    if (!v.is_bool()) return value_invalid_type(v, "a boolean", error);
    out = v.as_bool();
    return true;
  }
};

template <>
struct FromValue<std::string> {
  static bool convert(Value v, std::string& out, std::string& error) {
    if (!v.is_string()) return value_invalid_type(v, "a string", error);
    out.assign(v.as_string());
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
    if (!v.is_array()) return value_invalid_type(v, "a sequence", error);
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

// Elements are converted in order before the length is judged, so a bad element ahead of a
// missing one is what gets reported.
template <class T, std::size_t N>
struct FromValue<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static bool convert(Value v, std::array<T, N>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, expected(), error);
    std::size_t i = 0;
    for (Value e : v.elements()) {
      if (i == N) break;
      if (!FromValue<T>::convert(e, out[i], error)) return false;
      ++i;
    }
    if (i < N) return value_invalid_length(i, expected(), error);
    if (v.size() > N) {
      return value_invalid_length(v.size(), std::to_string(N) + " elements in sequence", error);
    }
    return true;
  }
};

template <IsRecord T>
struct FromValue<T> {
  using R = Record<T>;
  using F = detail::RecordFields<T>;
  static constexpr std::size_t N = F::N;

  static std::string expected() { return "struct " + std::string(R::name); }

  static bool convert(Value v, T& out, std::string& error) {
    if (v.is_object()) {
      std::bitset<N> seen;
      for (const Member m : v.members()) {
        const std::size_t i = F::index_of(m.key);
        if (i == N) {
          if constexpr (R::unknown == UnknownFields::Refuse) {
            error = "unknown field `" + std::string(m.key) + "`, ";
            error += N == 0 ? "there are no fields" : "expected " + one_of(F::names.data(), N);
            return false;
          }
          continue;
        }
        seen[i] = true;
        if (!F::convert(m.value, out, i, error)) return false;
      }
      return F::check_missing(seen, error);
    }
    if (v.is_array() && R::forms == RecordForms::ObjectOrArray) {
      auto it = v.elements().begin();
      const auto end = v.elements().end();
      for (std::size_t i = 0; i < N; ++i) {
        if (it != end) {
          if (!F::convert(*it, out, i, error)) return false;
          ++it;
        } else if (F::needed[i]) {
          return value_invalid_length(
              i, expected() + " with " + std::to_string(N) + (N == 1 ? " element" : " elements"),
              error);
        }
      }
      if (it != end) {
        return value_invalid_length(v.size(), std::to_string(N) + " elements in sequence", error);
      }
      return true;
    }
    return value_invalid_type(v, expected(), error);
  }
};

}  // namespace om::json
