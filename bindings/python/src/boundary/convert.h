#pragma once
// Converters from host objects to native values. Each throws PyErrorSet with the host error set;
// a wrong host type is a TypeError "'{type}' object cannot be converted to '{kind}'".

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <type_traits>
#include <vector>

#include "boundary/handle.h"

namespace om::py {

[[noreturn]] void raise_cannot_convert(PyObject* o, const char* kind);
// The `__name__` of the object's type, or `fallback` when it cannot be read as a string.
std::string type_name_or(PyObject* o, std::string_view fallback);

// Whether the running host is at least this version (the module is built for 3.8 and later, so
// what the stable ABI gained since is used only where the host has it).
bool host_at_least(int major, int minor);

// A bytes argument read in place: valid while the call holds the argument.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data, size}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

// UTF-8 text: a borrowed view of a bytes argument, or of a str's UTF-8 form (the host's own from
// 3.10 on, a copy made by its strict encoder before), held alive by `owner`.
struct Utf8 {
  Ref owner;
  std::string_view text;
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

// A JSON document argument: str or bytes (or a subclass of either). Nothing is parsed here. Its
// type refusal, "expected a document as str or bytes", names no argument.
struct Document : Utf8 {};
// A str argument only.
struct Text : Utf8 {};

Document json_arg(PyObject* o);
Text str_arg(PyObject* o);

// The text of an optional text or document argument; none when it was not given.
template <class T>
  requires std::is_base_of_v<Utf8, T>
std::optional<std::string_view> optional_text(const std::optional<T>& t) {
  if (!t) return std::nullopt;
  return t->text;
}

std::uint64_t to_u64(PyObject* o);
std::int64_t to_i64(PyObject* o);
double to_f64(PyObject* o);
bool to_bool(PyObject* o);
// An integer for a width below 64 bits, or raise_out_of_range when it does not fit 64 bits.
std::int64_t to_narrow_integer(PyObject* o);
[[noreturn]] void raise_out_of_range();

template <class T>
struct Converter;

// Integers through the host's index protocol. A 64-bit width takes the host's own conversion
// and its OverflowError; a narrower one refuses every value outside its range (negative ones
// too) with OverflowError "out of range integral type conversion attempted".
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Converter<T> {
  static T convert(PyObject* o) {
    if constexpr (sizeof(T) == 8) {
      if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(to_u64(o));
      } else {
        return static_cast<T>(to_i64(o));
      }
    } else {
      const std::int64_t v = to_narrow_integer(o);
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        raise_out_of_range();
      }
      return static_cast<T>(v);
    }
  }
};

template <>
struct Converter<double> {
  static double convert(PyObject* o) { return to_f64(o); }
};
template <>
struct Converter<bool> {
  static bool convert(PyObject* o) { return to_bool(o); }
};
// A bool parameter that also takes a NumPy boolean scalar (by its truth value), where the
// function's contract opens it to NumPy; a plain `bool` parameter takes only bool.
struct BoolOrNumpy {
  bool value = false;
};
template <>
struct Converter<BoolOrNumpy> {
  static BoolOrNumpy convert(PyObject* o);
};
template <>
struct Converter<Bytes> {
  static Bytes convert(PyObject* o);
};
template <>
struct Converter<Document> {
  static Document convert(PyObject* o) { return json_arg(o); }
};
template <>
struct Converter<Text> {
  static Text convert(PyObject* o) { return str_arg(o); }
};
template <>
struct Converter<std::string> {
  static std::string convert(PyObject* o) { return std::string(str_arg(o).text); }
};

// Sequence arguments (any sequence but str) are read by their real items: a list or tuple by the
// count it really holds (a subclass's `__len__` is only its own claim and is never asked), any
// other sequence item by item up to the length it reports or its first IndexError. A claimed
// length sizes a reservation only up to what a list or tuple really holds, or a bounded amount.
void require_sequence(PyObject* o);
[[noreturn]] void raise_str_for_sequence();
std::size_t item_count(PyObject* o);
inline std::size_t reservation(PyObject* o, std::size_t n) {
  return PyList_Check(o) || PyTuple_Check(o) ? n : std::min<std::size_t>(n, std::size_t{1} << 16);
}

// Calls fn(item) for each item, in order, with the item referenced for the call. A list is
// measured again before each item: a conversion's callback may change it.
template <class Fn>
void for_each_item(PyObject* o, Fn&& fn) {
  if (PyList_Check(o)) {
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      PyObject* item = PyList_GetItem(o, i);
      if (!item) throw PyErrorSet{};
      Ref keep = Ref::borrow(item);
      fn(item);
    }
  } else if (PyTuple_Check(o)) {
    const Py_ssize_t n = PyTuple_Size(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GetItem(o, i);
      if (!item) throw PyErrorSet{};
      fn(item);
    }
  } else {
    // Up to the reported length; an IndexError before it ends the items, as it ends iteration.
    const std::size_t n = item_count(o);
    for (std::size_t i = 0; i < n; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(o, static_cast<Py_ssize_t>(i)));
      if (!item) {
        if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw PyErrorSet{};
        PyErr_Clear();
        break;
      }
      fn(item.get());
    }
  }
}

// Converts the items of a sequence argument one by one.
template <class T>
std::vector<T> convert_items(PyObject* o) {
  std::vector<T> out;
  out.reserve(reservation(o, item_count(o)));
  for_each_item(o, [&](PyObject* item) { out.push_back(Converter<T>::convert(item)); });
  return out;
}

// Floats come in large lists: exact float items of a list or tuple are read without the general
// conversion's per-item reference, since reading them can run no code.
template <>
std::vector<double> convert_items<double>(PyObject* o);
// Offsets and indices come in large lists too: exact int items of a list or tuple that fit are
// read the same way.
template <>
std::vector<std::uint32_t> convert_items<std::uint32_t>(PyObject* o);
// Byte values (a deflater's output, say): bytes and bytearray in one copy, other sequences item
// by item.
template <>
std::vector<std::uint8_t> convert_items<std::uint8_t>(PyObject* o);

template <class T>
struct Converter<std::vector<T>> {
  static std::vector<T> convert(PyObject* o) {
    require_sequence(o);
    return convert_items<T>(o);
  }
};

// A `list` (or subclass) argument whose items are converted later; the call holds it.
struct List {
  PyObject* object = nullptr;
  // What the list holds now: measure after every step that can run host code.
  std::size_t size() const;
};
template <>
struct Converter<List> {
  static List convert(PyObject* o);
};

// A `tuple` (or subclass) of exactly N items, each converted by Converter<T>; another length is
// ValueError "expected tuple of length {N}, but got tuple of length {n}".
template <class T, std::size_t N>
struct Tuple {
  std::array<T, N> items;
};
[[noreturn]] void raise_tuple_length(std::size_t expected, std::size_t got);
void require_tuple(PyObject* o);
// Item i of a tuple whose real length was checked: a tuple never changes.
PyObject* tuple_item(PyObject* o, std::size_t i);
template <class T, std::size_t N>
struct Converter<Tuple<T, N>> {
  static Tuple<T, N> convert(PyObject* o) {
    require_tuple(o);
    const std::size_t n = item_count(o);
    if (n != N) raise_tuple_length(N, n);
    Tuple<T, N> out{};
    for (std::size_t k = 0; k < N; ++k) out.items[k] = Converter<T>::convert(tuple_item(o, k));
    return out;
  }
};

[[noreturn]] void raise_length(std::size_t expected, std::size_t got);

// A tuple of exactly the given arity whose items have their own types; refused like Tuple<T, N>.
template <class... T>
struct Converter<std::tuple<T...>> {
  static std::tuple<T...> convert(PyObject* o) {
    require_tuple(o);
    const std::size_t n = item_count(o);
    if (n != sizeof...(T)) raise_tuple_length(sizeof...(T), n);
    return convert_items(o, std::index_sequence_for<T...>{});
  }
  template <std::size_t... I>
  static std::tuple<T...> convert_items(PyObject* o, std::index_sequence<I...>) {
    return {Converter<T>::convert(tuple_item(o, I))...};
  }
};

template <class T, std::size_t N>
struct Converter<std::array<T, N>> {
  static std::array<T, N> convert(PyObject* o) {
    require_sequence(o);
    const std::size_t n = item_count(o);
    if (n != N) raise_length(N, n);
    std::array<T, N> out{};
    std::size_t k = 0;
    for_each_item(o, [&](PyObject* item) {
      if (k == N) raise_length(N, item_count(o));  // a list grown by a conversion's callback
      out[k++] = Converter<T>::convert(item);
    });
    if (k != N) raise_length(N, k);
    return out;
  }
};

}  // namespace om::py
