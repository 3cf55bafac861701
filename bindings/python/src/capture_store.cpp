// The CaptureStore class: facade captures kept by content until their jobs are joined
// (capture_store/capture_store.h). `remember` hashes and copies with the interpreter lock
// released; the other members take the store's lock with it held, which is safe because no store
// operation ever waits for the interpreter while holding the store's lock.

#include "capture_store.h"

#include <memory>

#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {

OM_CLASS(CaptureStore, CaptureStoreHandle);

OM_CONSTRUCTOR(CaptureStore, "()") { return std::make_unique<CaptureStoreHandle>(); }

OM_METHOD(CaptureStore, remember, "(job_id, data)") {
  const Text job_id = args.get<Text>("job_id");
  const Bytes data = args.get<Bytes>("data");
  const std::shared_ptr<capture::CaptureStoreState> state = self.state;
  // The answer is made before the store changes: a MemoryError leaves the store as it was.
  capture::HashedCapture hashed = without_gil([&] { return capture::hash_capture(data.span()); });
  Ref text = to_str(capture::content_key_text(hashed.key));
  without_gil([&] { state->remember_hashed(job_id.text, std::move(hashed)); });
  return text;
}

OM_METHOD_DOC(CaptureStore, forget, "(job_id)", "Drop job ``job_id``'s reference. An unknown id does nothing.") {
  const Text job_id = args.get<Text>("job_id");
  self.state->forget(job_id.text);
  return none();
}

OM_METHOD_DOC(CaptureStore, clear, "()", "Drop everything. The store can be used again.") {
  self.state->clear();
  return none();
}

OM_HOST_METHOD(CaptureStore, __enter__, "()") { return Ref::borrow(host); }

OM_METHOD(CaptureStore, __exit__, "(_kind=None, _value=None, _traceback=None)") {
  self.state->clear();
  return none();
}

OM_GETTER(CaptureStore, held_bytes, "The bytes held: the distinct captures and the syntheses cached for them.") {
  return to_int(self.state->held_bytes());
}

OM_LEN(CaptureStore) { return self.state->job_count(); }

OM_CLASS_SLOTS(CaptureStore, CaptureStore_length, &getter_CaptureStore_held_bytes);

OM_REGISTERED_CLASS_TYPE_WITH_SLOTS(CaptureStore, "See the module documentation.",
                                    &method_CaptureStore_remember, &method_CaptureStore_forget,
                                    &method_CaptureStore_clear, &method_CaptureStore___enter__,
                                    &method_CaptureStore___exit__);

std::shared_ptr<capture::CaptureStoreState> capture_store_state(PyObject* o) {
  const Ref type = Ref::steal(class_type(class_CaptureStore));
  if (!type) throw PyErrorSet{};
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type.get()))) {
    raise_cannot_convert(o, class_CaptureStore.name);
  }
  return reinterpret_cast<Instance<CaptureStoreHandle>*>(o)->object->state;
}

}  // namespace om::py
