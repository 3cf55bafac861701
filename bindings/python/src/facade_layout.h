#pragma once
// The held facade layout, shared by the wrappers that take a `FacadeLayoutHandle` argument.

#include <Python.h>

#include "boundary/handle.h"
#include "synthesis/facade_layout.h"

namespace om::py {

// What a `FacadeLayoutHandle` instance owns: the layout, set once and only read afterwards.
struct HeldFacadeLayout {
  const synthesis::FacadeLayout layout;
};

// The layout of a `FacadeLayoutHandle` argument, borrowed while the call holds the argument;
// another object raises the conversion's TypeError naming `FacadeLayoutHandle`.
const synthesis::FacadeLayout& facade_layout_of(PyObject* o);

}  // namespace om::py
