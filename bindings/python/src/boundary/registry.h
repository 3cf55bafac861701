#pragma once
// Adding names to the module: every name goes to `__all__` first, then becomes an attribute.

#include <Python.h>

#include "boundary/function.h"

namespace om::py {

// Appends `name` to the module's `__all__` (created on first use), then sets the attribute.
// Returns 0, or -1 with the host error set.
int add_name(PyObject* module, const char* name, PyObject* value);

// Builds the builtin function object (bound to the module, docstring "name(sig)\n--\n\n" and
// the function's own text, if any) and
// adds it under the name the object reports.
int add_function(PyObject* module, const Function& f);

}  // namespace om::py
