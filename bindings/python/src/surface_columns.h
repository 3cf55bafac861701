#pragma once
// The host's surface columns as NumPy arrays: the value column with its companions, and the
// surface ids. Shared by the render group and the columns blob.
//
//   HostValueColumn v = surface_value_column(values, value_divisor, valid);  // arrays held
//   surface_render::ValueColumn cells = check_contiguous(v);                  // flat runs

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/numpy_arrays.h"
#include "surface_render/render_values.h"

namespace om::py {

struct HostValueColumn {
  numpy::Elem elem;
  numpy::BorrowedArray values;
  std::uint32_t divisor = 1;
  std::optional<numpy::BorrowedArray> valid;  // int16 only
};

// `value_divisor` and `valid` null or None when not given. Every refusal is ValueError.
HostValueColumn surface_value_column(PyObject* values, PyObject* value_divisor, PyObject* valid);
surface_render::ValueColumn check_contiguous(const HostValueColumn& column);

// A sequence of str, else ValueError "ids must be a list of str" whatever failed.
std::vector<std::string> read_surface_ids(PyObject* ids);

inline bool given(PyObject* o) { return o != nullptr && o != Py_None; }

}  // namespace om::py
