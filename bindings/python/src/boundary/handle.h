#pragma once
// Owning references to host objects. Every object the boundary creates is held by a Ref until it
// is handed to the host, so an early exit can never leak or double-release.

#include <Python.h>

#include <utility>

namespace om::py {

// Set on a thread whose retaking of the interpreter lock ended in the thread-exit unwind (the
// host ends threads that way while it finalises): from then on the thread must not touch a host
// object, so the references it still holds are left to the dying interpreter.
// Initial-exec: read on every release of a reference, it must cost a plain load.
inline thread_local bool t_lock_lost __attribute__((tls_model("initial-exec"))) = false;

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (null is allowed and means "no object").
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      if (!t_lock_lost) Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() {
    if (!t_lock_lost) Py_XDECREF(p_);
  }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// Thrown inside the boundary when the host's error indicator is already set; the call template
// turns it into a null return.
struct PyErrorSet {};

// Throws PyErrorSet when `o` is null (the host call that produced it set the error).
inline Ref check(PyObject* o) {
  if (!o) throw PyErrorSet{};
  return Ref::steal(o);
}
inline void check_status(int rc) {
  if (rc < 0) throw PyErrorSet{};
}

// Clears a failed host call's error that the caller answers in its own way (a fallback, its own
// refusal), except the host running out of memory: that is no answer about the object and
// passes on as it is (PyErrorSet).
inline void clear_error_unless_memory() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PyErrorSet{};
  PyErr_Clear();
}

}  // namespace om::py
