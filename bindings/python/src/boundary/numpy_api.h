#pragma once
// NumPy's array C API as the module uses it, declared here from the published ABI instead of
// NumPy's headers: the module builds on the limited API without NumPy, and the same binary runs
// with NumPy 1.x and 2.x, whose array objects and the part of the descriptor read here share one
// layout.
//
// The module never imports NumPy. The API table (the `_ARRAY_API` capsule of NumPy's multiarray
// module) is taken from `sys.modules` once NumPy is there; before that no object can be an
// ndarray, so a list or any other object is refused without NumPy ever being loaded.
//
// Every function here needs the interpreter lock.

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "boundary/handle.h"

namespace om::py::numpy {

// Element types by NumPy type number (the numbers are part of NumPy's ABI).
enum class Elem : int {
  U8 = 2,
  I16 = 3,
  U16 = 4,
  U32 = 6,
  F32 = 11,
  F64 = 12,
  F16 = 23,
};

// The array object: NumPy 1.x and 2.x share these leading members.
struct ArrayObject {
  PyObject ob_base;
  char* data;
  int nd;
  std::intptr_t* dimensions;
  std::intptr_t* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
};

// The leading members of a dtype descriptor, shared by both major versions. The element size
// follows at a place that depends on the version (`element_size`).
struct DescrHead {
  PyObject ob_base;
  PyTypeObject* typeobj;
  char kind;
  char type;
  char byteorder;
  char former_flags;
  int type_num;
};

// Array flags.
inline constexpr int kCContiguous = 0x0001;
inline constexpr int kAligned = 0x0100;
inline constexpr int kWriteable = 0x0400;

// Whether NumPy's API is reachable (NumPy is in `sys.modules` and its table is one this module
// knows). Once it is, it stays so for the process.
bool available();
// NumPy's multiarray module, where the API table was found (borrowed), or null.
PyObject* multiarray_module();

// An ndarray or an instance of a subclass; false whenever NumPy is not loaded.
bool is_ndarray(PyObject* o);
// Exactly an ndarray (no subclass).
bool is_exact_ndarray(PyObject* o);

inline const ArrayObject& array_of(PyObject* array) {
  return *reinterpret_cast<const ArrayObject*>(array);
}

// Whether the array's dtype is the native descriptor of `elem` or one NumPy counts as equivalent
// to it (a non-native byte order is not).
bool dtype_is(PyObject* array, Elem elem);

// The product of the dimensions (1 for a 0-dimensional array).
std::size_t element_count(PyObject* array);
// The size of one element in bytes.
std::size_t element_size(PyObject* array);

// A new one-dimensional array of n zeros that owns its memory.
Ref new_zeroed(Elem elem, std::size_t n);

}  // namespace om::py::numpy
