#pragma once
// The CaptureStore class, and what a join needs of it: the shared state behind a host object,
// held by the join for the length of the call.

#include <Python.h>

#include <memory>

#include "boundary/convert.h"
#include "capture_store/capture_store.h"

namespace om::py {

// The kernel object of a CaptureStore instance: one reference to its state.
struct CaptureStoreHandle {
  std::shared_ptr<capture::CaptureStoreState> state = std::make_shared<capture::CaptureStoreState>();
};

// The state of a CaptureStore host object; any other object raises TypeError
// "'{type}' object cannot be converted to 'CaptureStore'".
std::shared_ptr<capture::CaptureStoreState> capture_store_state(PyObject* o);

struct CaptureStoreArg {
  std::shared_ptr<capture::CaptureStoreState> state;
};
template <>
struct Converter<CaptureStoreArg> {
  static CaptureStoreArg convert(PyObject* o) { return {capture_store_state(o)}; }
};

}  // namespace om::py
