#pragma once
// Error mapping at the boundary: kernel refusals become ValueError with the kernel's text,
// argument faults TypeError, a failed allocation (std::bad_alloc) MemoryError, and anything else
// thrown by C++ code the panic exception, std::bad_array_new_length among it (a size computed
// wrongly is an internal fault, though it derives from std::bad_alloc).

#include <Python.h>

#include <string>
#include <type_traits>
#include <utility>

#include "boundary/handle.h"
#include "core/result.h"

namespace om::py {

// A kernel refusal on its way to the host as ValueError.
struct KernelRefusal {
  std::string text;
};

// The value of a kernel result, or its refusal raised as ValueError with the error's text.
template <class T, class E>
T unwrap(Result<T, E>&& r) {
  if (!r.ok()) {
    if constexpr (std::is_same_v<E, std::string>) {
      throw KernelRefusal{std::move(r).error()};
    } else {
      throw KernelRefusal{r.error().message()};
    }
  }
  return std::move(r).value();
}

// Sets the host error indicator to `type` with `text` and throws PyErrorSet.
[[noreturn]] void raise(PyObject* type, const std::string& text);

// The panic exception class: derived from BaseException so `except Exception` lets it through.
// Created on first use; not a module attribute.
PyObject* panic_exception_type();
void set_panic(const char* text);

}  // namespace om::py
