#pragma once
// The rules every typed reading shares, whether it reads JSON text (json_record.h, read_typed)
// or converts a value read already (json_from_value.h, from_value): a record's field table, how a
// number literal becomes a member, and the refusal texts. Both readers call these and nothing
// else, so a record reads and refuses alike on either path.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/json_scanner.h"

namespace om::json {

template <class T>
struct Record;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- numbers ----------------------------------------------------------------------------------

enum class NumberFit : std::uint8_t { Ok, NotAnInteger, OutOfRange };

// A number literal as a member of type T. An integer literal converts straight to a floating
// member (going through a double first would round twice beyond 2^53); a float is narrowed to
// the nearest value and becomes infinite beyond its range. An integer member takes integer
// literals inside its range only.
template <class T>
NumberFit fit_number(const Number& n, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (n.kind) {
      case Number::Kind::U64: out = static_cast<T>(n.u); break;
      case Number::Kind::I64: out = static_cast<T>(n.i); break;
      case Number::Kind::F64: out = static_cast<T>(n.f); break;
    }
    return NumberFit::Ok;
  } else {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
      case Number::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(L::max())) return NumberFit::OutOfRange;
        out = static_cast<T>(n.u);
        return NumberFit::Ok;
      case Number::Kind::I64:
        if constexpr (std::is_signed_v<T>) {
          if (n.i < static_cast<std::int64_t>(L::min())) return NumberFit::OutOfRange;
          out = static_cast<T>(n.i);
          return NumberFit::Ok;
        } else {
          return NumberFit::OutOfRange;
        }
      case Number::Kind::F64:
        return NumberFit::NotAnInteger;
    }
    return NumberFit::NotAnInteger;
  }
}

// The number member types and their names in refusals ("expected u32").
template <class T>
inline constexpr std::string_view kNumberName = {};
template <>
inline constexpr std::string_view kNumberName<double> = "f64";
template <>
inline constexpr std::string_view kNumberName<float> = "f32";
template <>
inline constexpr std::string_view kNumberName<std::uint64_t> = "u64";
template <>
inline constexpr std::string_view kNumberName<std::uint32_t> = "u32";
template <>
inline constexpr std::string_view kNumberName<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view kNumberName<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view kNumberName<std::int64_t> = "i64";
template <class T>
concept NumberMember = !kNumberName<T>.empty();

// ---- the field table of a record --------------------------------------------------------------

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

  // Whether an array form must reach member i: a required member, or one within the record's
  // array minimum.
  static constexpr bool needed_in_array(std::size_t i) { return needed[i] || i < R::array_minimum; }

  // The first required member not seen, in declaration order; N when none is missing.
  static std::size_t first_missing(const std::bitset<N>& seen) {
    std::size_t i = 0;
    while (i < N && (seen[i] || !needed[i])) ++i;
    return i;
  }

  // Calls read(member) on member i (i < N) and returns its result.
  template <class Read>
  static bool with_member(T& out, std::size_t i, Read&& read) {
    return with_member(out, i, read, std::make_index_sequence<N>{});
  }

 private:
  template <class Read, std::size_t... I>
  static bool with_member(T& out, std::size_t i, Read& read, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I && (ok = read(out.*(std::get<I>(R::fields).member)), true)) || ...);
    return ok;
  }
};

}  // namespace detail

// ---- refusal texts ----------------------------------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

// How a refusal describes a number: "integer `5`", "floating point `5.0`".
std::string describe_number(const detail::Number& n);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::uint64_t n, std::string_view expected);
std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);
std::string unknown_field_text(std::string_view key, const std::string_view* names,
                               std::size_t count);
std::string unknown_variant_text(std::string_view name, const std::string_view* words,
                                 std::size_t count);

// What a refusal expects of the other member types.
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
// An unsigned 64-bit integer as a size ("invalid value: integer `-1`, expected usize").
inline constexpr std::string_view kExpectUsize = "usize";

// What a refusal expects of a fixed-length array, a tuple, a record, a record given as an
// array, and an array with elements past a fixed length.
std::string array_expected(std::size_t n);
std::string tuple_expected(std::size_t n);
std::string record_expected(std::string_view name);
std::string record_array_expected(std::string_view name, std::size_t fields);
std::string elements_expected(std::size_t n);

}  // namespace om::json
