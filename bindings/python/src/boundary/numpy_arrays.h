#pragma once
// NumPy array arguments and results: typed readers that borrow an argument's memory for the
// call, holds on array memory kept in one process-wide table, and new one-dimensional arrays that
// own their memory for the kernel to fill.
//
//   BorrowedArray origin = extract_f64_array("origin", args.object("origin"));
//   std::span<const double> xyz = origin.flat<double>();   // read in place, C order
//   FreshArray<float> out = fresh_array<float>(n);          // zeros, owned by the new array
//
// A read hold refuses while another holder writes the same memory; a write hold refuses while
// anyone holds it. Holds are given back when their owner is destroyed, on every path.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "boundary/handle.h"
#include "boundary/numpy_api.h"

namespace om::py::numpy {

class ArrayHold {
 public:
  enum class Mode { Read, Write };
  // A hold on the bytes the array spans, or none when a conflicting hold exists. An array
  // without elements spans nothing and never conflicts.
  static std::optional<ArrayHold> take(PyObject* array, Mode mode);

  ArrayHold() = default;
  ArrayHold(ArrayHold&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  ArrayHold& operator=(ArrayHold&& o) noexcept;
  ArrayHold(const ArrayHold&) = delete;
  ArrayHold& operator=(const ArrayHold&) = delete;
  ~ArrayHold() { release(); }

 private:
  explicit ArrayHold(std::uint64_t id) : id_(id) {}
  void release();
  std::uint64_t id_ = 0;  // 0: nothing held
};

// Holds currently in the table (for tests).
std::size_t holds_in_table();

// An array argument held for reading for the rest of the call. The elements are one flat run in
// C order whatever the number of dimensions.
class BorrowedArray {
 public:
  PyObject* object() const { return object_.get(); }
  std::size_t count() const { return count_; }

  // The elements in place, or the ValueError "The given array is not contiguous" for memory that
  // is not one block. Memory not aligned for T is copied once.
  template <class T>
  std::span<const T> flat() const {
    const void* p = flat_bytes(sizeof(T), alignof(T));
    return {static_cast<const T*>(p), count_};
  }

 private:
  friend BorrowedArray borrow_for_reading(std::string_view name, PyObject* o);
  const void* flat_bytes(std::size_t width, std::size_t alignment) const;

  Ref object_;
  const void* data_ = nullptr;
  std::size_t count_ = 0;
  bool contiguous_ = false;
  ArrayHold hold_;
  mutable std::vector<std::uint64_t> aligned_copy_;
};

// The typed readers. In order: an ndarray (or subclass) whose dtype is `elem` or equivalent to
// it, else ValueError "{name} must be a numpy array of {word}"; a read hold, else "{name} cannot
// be read now: The given array is already borrowed"; C-contiguous, else "{name} must be
// C-contiguous (use numpy.ascontiguousarray)" (the hold given back).
BorrowedArray extract_array(std::string_view name, PyObject* o, Elem elem, std::string_view word);
BorrowedArray extract_f64_array(std::string_view name, PyObject* o);
BorrowedArray extract_f32_array(std::string_view name, PyObject* o);
BorrowedArray extract_u32_array(std::string_view name, PyObject* o);
BorrowedArray extract_u8_array(std::string_view name, PyObject* o);
// The hold and contiguity steps alone, for an ndarray whose dtype the caller has judged.
BorrowedArray borrow_for_reading(std::string_view name, PyObject* o);

// A flat run of a borrowed array (`check_contiguous` of one array).
template <class T>
std::span<const T> not_contiguous_error(const BorrowedArray& a) {
  return a.flat<T>();
}

template <class T>
struct FreshArray {
  Ref object;
  std::span<T> data;
};

template <class T>
constexpr Elem elem_of() {
  if constexpr (std::is_same_v<T, double>) return Elem::F64;
  else if constexpr (std::is_same_v<T, float>) return Elem::F32;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return Elem::U32;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return Elem::U16;
  else {
    static_assert(std::is_same_v<T, std::uint8_t>);
    return Elem::U8;
  }
}

void* array_data(PyObject* array);

// A new one-dimensional array of n zeros that owns its memory; the kernel fills `data` (with or
// without the lock: nobody else can see the array yet).
template <class T>
FreshArray<T> fresh_array(std::size_t n) {
  Ref a = new_zeroed(elem_of<T>(), n);
  T* p = static_cast<T*>(array_data(a.get()));
  return {std::move(a), std::span<T>(p, n)};
}

// The elements of exactly an ndarray that is one-dimensional, C-contiguous and of `elem` (or
// equivalent), copied in one block; none for any other object. The sequence converters take this
// path before reading items one by one, with the same result.
template <class T>
std::optional<std::vector<T>> copy_native_vector(PyObject* o) {
  if (!is_exact_ndarray(o)) return std::nullopt;
  const ArrayObject& a = array_of(o);
  if (a.nd != 1 || !(a.flags & kCContiguous) || !dtype_is(o, elem_of<T>())) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(a.dimensions[0]);
  std::vector<T> out(n);
  if (n > 0) __builtin_memcpy(out.data(), a.data, n * sizeof(T));
  return out;
}

}  // namespace om::py::numpy
