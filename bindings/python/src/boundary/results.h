#pragma once
// Builders of result objects. Each returns an owning Ref or throws PyErrorSet.

#include <Python.h>

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "boundary/handle.h"

namespace om::py {

Ref to_str(std::string_view utf8);
Ref to_bytes(std::span<const std::uint8_t> data);
Ref to_int(std::uint64_t v);
Ref to_int(std::int64_t v);
Ref to_float(double v);
Ref to_bool(bool v);
Ref none();

// Bytes of a vector of fixed-width numbers in their native (little-endian) order, copied; the
// vector stays with its owner (one that must stay whole until a whole result exists).
template <class T>
Ref pybytes_copy(const std::vector<T>& v) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)});
}
// The same, the vector consumed and freed whether or not the host object can be built.
template <class T>
Ref pybytes_from_vec(std::vector<T>&& v) {
  std::vector<T> owned = std::move(v);
  return pybytes_copy(owned);
}
template <class T>
  requires(sizeof(T) == 4)
Ref pybytes_from_vec32(std::vector<T>&& v) { return pybytes_from_vec(std::move(v)); }
template <class T>
  requires(sizeof(T) == 8)
Ref pybytes_from_vec64(std::vector<T>&& v) { return pybytes_from_vec(std::move(v)); }
template <class T>
  requires(sizeof(T) == 2)
Ref pybytes_from_vec16(std::vector<T>&& v) { return pybytes_from_vec(std::move(v)); }

// A list of objects built by `make(item)`, in order.
template <class Range, class Make>
Ref to_list(const Range& items, Make&& make) {
  if constexpr (requires { std::size(items); }) {
    // Sized once; a slot left empty by a failed `make` is released safely with the list.
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    Py_ssize_t i = 0;
    for (const auto& item : items) {
      Ref o = make(item);
      check_status(PyList_SetItem(list.get(), i++, o.release()));
    }
    return list;
  } else {
    Ref list = check(PyList_New(0));
    for (const auto& item : items) {
      Ref o = make(item);
      check_status(PyList_Append(list.get(), o.get()));
    }
    return list;
  }
}

// Lists of numbers decoded from wire lanes: floats, each the exact widening of a binary32 value,
// and ints, each an unsigned 32-bit value. Equal lanes that recur close together share one host
// object (numbers are immutable, so only `is` can tell): wire coordinates and indices repeat
// heavily, and allocating the host objects is most of the cost of these calls.
Ref f32_list(std::span<const float> values);
Ref u32_list(std::span<const std::uint32_t> values);

Ref new_dict();
// Inserts `value` under `key` (interned, as the host interns the keys it is given as C strings);
// the value is released whether or not the insertion succeeds.
void dict_set(PyObject* dict, std::string_view key, Ref value);
// Sets "frames" to a new list of `frames` in order, the references moving into the list; on a
// failure every object is released.
void dict_set_frames(PyObject* dict, std::vector<Ref> frames);
// A tuple taking over the given objects.
template <class... R>
Ref tuple_of(R&&... items) {
  Ref t = check(PyTuple_New(sizeof...(items)));
  Py_ssize_t i = 0;
  (PyTuple_SetItem(t.get(), i++, items.release()), ...);
  return t;
}

}  // namespace om::py

namespace om::py {

// A new bytes object of `size` bytes for kernel work to fill, possibly with the interpreter lock
// released: nothing else can see the object until the call returns it.
struct FreshBytes {
  Ref object;
  std::span<std::uint8_t> data;
};
FreshBytes fresh_bytes(std::size_t size);

}  // namespace om::py
