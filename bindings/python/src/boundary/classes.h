#pragma once
// Classes: heap types made with PyType_FromSpec (limited API). An instance owns one kernel
// object; its constructor and methods run through the same guard and argument matcher as the
// module's functions (refusals name "Class()" and "Class.method()"), and each carries its text
// signature.
//
//   OM_CLASS(Counter, kernel::Counter);
//   OM_CONSTRUCTOR(Counter, "(start=0)") {
//     return std::make_unique<kernel::Counter>(args.get<std::uint64_t>("start"));
//   }
//   OM_METHOD(Counter, add, "(n)") {        // `self` is the kernel object
//     self.add(args.get<std::uint64_t>("n"));
//     return none();
//   }
//   OM_CLASS_TYPE(Counter, "ombrival_core", "One counter.", &ctor_Counter, &method_Counter_add);
//
// A class of the module itself is declared with OM_REGISTERED_CLASS_TYPE (functions.h), which
// takes its module string from its row in registration_table.h.
// A class with no constructor passes nullptr: calling it raises TypeError "No constructor
// defined for {class}". A method that releases the interpreter lock (`without_gil`) shares the
// kernel object with every other thread calling it: the kernel object guards itself.

#include <Python.h>

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "boundary/boundary_texts.h"
#include "boundary/function.h"

namespace om::py {

// The host object: its header, the weak references the host keeps, the kernel object.
template <class T>
struct Instance {
  PyObject base;
  PyObject* weakrefs;
  T* object;
};

// A read-only attribute: its name, its docstring and the host's getter (see OM_GETTER).
struct Getter {
  const char* name;
  const char* doc;
  getter get;
};

// What a class has beside its methods: read-only attributes and `len()` support.
struct ClassSlots {
  std::span<const Getter* const> getters;
  lenfunc length = nullptr;
};

struct ClassSpec {
  const char* name;
  const char* module;  // the module string the host shows, or null ("builtins")
  const char* doc;     // the class docstring after the constructor's signature lines
  const Function* constructor;  // null: no constructor
  newfunc make;
  destructor dealloc;
  int basicsize;
  Py_ssize_t weaklist_offset;
  std::span<const Function* const> methods;
  ClassSlots slots;
};

// The type object of a class (a new reference), made on first need and kept for the process.
// Null with the host error set when it cannot be made.
PyObject* class_type(const ClassSpec& spec);

// A new instance owning `object`, for the functions that hand out instances of a class.
template <class T>
Ref new_instance(const ClassSpec& spec, std::unique_ptr<T> object) {
  PyObject* made = class_type(spec);
  if (!made) {
    clear_error_unless_memory();
    throw std::runtime_error(BoundaryFault{BoundaryFaultKind::TypeNotMade, spec.name}.message());
  }
  Ref type = Ref::steal(made);
  auto* t = reinterpret_cast<PyTypeObject*>(type.get());
  Ref self = check(reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc))(t, 0));
  reinterpret_cast<Instance<T>*>(self.get())->object = object.release();
  return self;
}

// tp_new of a class with no constructor.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

template <class T>
void dealloc_instance(PyObject* self) {
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  if (instance->weakrefs) PyObject_ClearWeakRefs(self);
  delete instance->object;
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));  // an instance of a heap type holds its type
}

template <class T, const Function& F>
using ConstructorBody = std::unique_ptr<T> (*)(Args<F>&);

// The constructor runs to the end before the host object exists: no instance is ever half made.
template <class T, const Function& F, ConstructorBody<T, F> B>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  struct Call {
    PyTypeObject* type;
    PyObject* args;
    PyObject* kwargs;
  } call{type, args, kwargs};
  return guard(
      [](void* c) {
        auto* k = static_cast<Call*>(c);
        std::unique_ptr<T> object;
        {
          Args<F> a(F, k->args, k->kwargs);
          object = B(a);
        }
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(k->type, Py_tp_alloc));
        Ref self = check(alloc(k->type, 0));
        reinterpret_cast<Instance<T>*>(self.get())->object = object.release();
        return self;
      },
      &call);
}

template <class T, const Function& F>
using MethodBody = Ref (*)(T&, Args<F>&);

// The receiver stays referenced for the call, lock released or not. The host's method
// descriptor has checked its type (no subclasses exist).
template <class T, const Function& F, MethodBody<T, F> B>
struct RunMethod {
  Ref operator()(PyObject* self, Args<F>& a) const {
    const Ref keep = Ref::borrow(self);
    return B(*reinterpret_cast<Instance<T>*>(self)->object, a);
  }
};

template <class T, const Function& F, MethodBody<T, F> B>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call<F, RunMethod<T, F, B>>(self, args, kwargs);
}
template <class T, const Function& F, MethodBody<T, F> B>
PyObject* method_entry_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_call<F, RunMethod<T, F, B>>(self, args, static_cast<std::size_t>(nargs), kwnames);
}

// A method that hands back the host object itself (`__enter__`): its body also sees `host`.
template <class T, const Function& F>
using HostMethodBody = Ref (*)(T&, PyObject*, Args<F>&);

template <class T, const Function& F, HostMethodBody<T, F> B>
struct RunHostMethod {
  Ref operator()(PyObject* self, Args<F>& a) const {
    const Ref keep = Ref::borrow(self);
    return B(*reinterpret_cast<Instance<T>*>(self)->object, self, a);
  }
};

template <class T, const Function& F, HostMethodBody<T, F> B>
PyObject* host_method_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call<F, RunHostMethod<T, F, B>>(self, args, kwargs);
}
template <class T, const Function& F, HostMethodBody<T, F> B>
PyObject* host_method_entry_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_call<F, RunHostMethod<T, F, B>>(self, args, static_cast<std::size_t>(nargs), kwnames);
}

// A getter and `len()` run through the same guard as every call.
template <class T>
using GetterBody = Ref (*)(T&);
template <class T, GetterBody<T> B>
PyObject* getter_entry(PyObject* self, void*) {
  return guard(
      [](void* o) {
        const Ref keep = Ref::borrow(static_cast<PyObject*>(o));
        return B(*reinterpret_cast<Instance<T>*>(o)->object);
      },
      self);
}

template <class T>
using LengthBody = std::size_t (*)(T&);
template <class T, LengthBody<T> B>
Py_ssize_t length_entry(PyObject* self) {
  struct Call {
    PyObject* self;
    std::size_t n;
  } call{self, 0};
  PyObject* done = guard(
      [](void* c) {
        auto* k = static_cast<Call*>(c);
        const Ref keep = Ref::borrow(k->self);
        k->n = B(*reinterpret_cast<Instance<T>*>(k->self)->object);
        return Ref::borrow(Py_None);
      },
      &call);
  if (!done) return -1;
  Py_DECREF(done);
  return static_cast<Py_ssize_t>(call.n);
}

}  // namespace om::py

#define OM_CLASS(cls, T) using cls##_kernel = T

#define OM_CONSTRUCTOR(cls, sig)                                                             \
  extern const ::om::py::Function ctor_##cls;                                                \
  static std::unique_ptr<cls##_kernel> cls##_new_body(::om::py::Args<ctor_##cls>& args);     \
  static ::om::py::FunctionState cls##_new_state;                                            \
  constexpr ::om::py::Function ctor_##cls{#cls, sig, nullptr, nullptr, &cls##_new_state};    \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  constexpr newfunc cls##_make =                                                             \
      &::om::py::construct<cls##_kernel, ctor_##cls, &cls##_new_body>;                       \
  static std::unique_ptr<cls##_kernel> cls##_new_body(                                       \
      [[maybe_unused]] ::om::py::Args<ctor_##cls>& args)

#define OM_METHOD_DEFINE_(cls, mname, sig, ...)                                              \
  extern const ::om::py::Function method_##cls##_##mname;                                    \
  static ::om::py::Ref cls##_##mname##_body(cls##_kernel& self,                              \
                                            ::om::py::Args<method_##cls##_##mname>& args);   \
  static ::om::py::FunctionState cls##_##mname##_state;                                      \
  constexpr ::om::py::Function method_##cls##_##mname{                                       \
      #mname, sig,                                                                           \
      &::om::py::method_entry<cls##_kernel, method_##cls##_##mname, &cls##_##mname##_body>,  \
      &::om::py::method_entry_fast<cls##_kernel, method_##cls##_##mname,                     \
                                   &cls##_##mname##_body>,                                   \
      &cls##_##mname##_state, __VA_ARGS__};                                                  \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  static ::om::py::Ref cls##_##mname##_body(                                                 \
      [[maybe_unused]] cls##_kernel& self,                                                   \
      [[maybe_unused]] ::om::py::Args<method_##cls##_##mname>& args)

#define OM_METHOD(cls, mname, sig) OM_METHOD_DEFINE_(cls, mname, sig, nullptr, #cls)
#define OM_METHOD_DOC(cls, mname, sig, docstring) \
  OM_METHOD_DEFINE_(cls, mname, sig, docstring, #cls)

// A method whose body also receives `host`, the instance as the host sees it (borrowed).
#define OM_HOST_METHOD(cls, mname, sig)                                                      \
  extern const ::om::py::Function method_##cls##_##mname;                                    \
  static ::om::py::Ref cls##_##mname##_body(cls##_kernel& self, PyObject* host,              \
                                            ::om::py::Args<method_##cls##_##mname>& args);   \
  static ::om::py::FunctionState cls##_##mname##_state;                                      \
  constexpr ::om::py::Function method_##cls##_##mname{                                       \
      #mname, sig,                                                                           \
      &::om::py::host_method_entry<cls##_kernel, method_##cls##_##mname,                     \
                                   &cls##_##mname##_body>,                                   \
      &::om::py::host_method_entry_fast<cls##_kernel, method_##cls##_##mname,                \
                                        &cls##_##mname##_body>,                              \
      &cls##_##mname##_state, nullptr, #cls};                                                \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  static ::om::py::Ref cls##_##mname##_body(                                                 \
      [[maybe_unused]] cls##_kernel& self, [[maybe_unused]] PyObject* host,                  \
      [[maybe_unused]] ::om::py::Args<method_##cls##_##mname>& args)

// A read-only attribute with its docstring; the body sees `self`, the kernel object.
#define OM_GETTER(cls, gname, docstring)                                                     \
  static ::om::py::Ref cls##_##gname##_get(cls##_kernel& self);                              \
  constexpr ::om::py::Getter getter_##cls##_##gname{                                         \
      #gname, docstring, &::om::py::getter_entry<cls##_kernel, &cls##_##gname##_get>};       \
  static ::om::py::Ref cls##_##gname##_get([[maybe_unused]] cls##_kernel& self)

// `len()` of an instance; the body returns the count.
#define OM_LEN(cls)                                                                          \
  static std::size_t cls##_len_body(cls##_kernel& self);                                     \
  constexpr lenfunc cls##_length = &::om::py::length_entry<cls##_kernel, &cls##_len_body>;   \
  static std::size_t cls##_len_body([[maybe_unused]] cls##_kernel& self)

// The attributes (&getter_X_name, ...) and `len()` (X_length, or nullptr) of a class made with
// OM_CLASS_TYPE_WITH_SLOTS.
#define OM_CLASS_SLOTS(cls, length, ...)                                                     \
  static const ::om::py::Getter* const cls##_getters[] = {__VA_ARGS__};                      \
  static const ::om::py::ClassSlots cls##_slots{cls##_getters, length}

#define OM_CLASS_TYPE_(cls, module_string, docstring, constructor, make, slots, ...)       \
  static const ::om::py::Function* const cls##_methods[] = {__VA_ARGS__};                    \
  const ::om::py::ClassSpec class_##cls {                                                    \
    #cls, module_string, docstring, constructor, make,                                       \
        &::om::py::dealloc_instance<cls##_kernel>,                                           \
        static_cast<int>(sizeof(::om::py::Instance<cls##_kernel>)),                          \
        static_cast<Py_ssize_t>(offsetof(::om::py::Instance<cls##_kernel>, weakrefs)),       \
        cls##_methods, slots                                                                 \
  }

// The class record: its module string (or nullptr for "builtins"), docstring and methods
// (&method_X_name, ...) in the order the host lists them; the constructor is OM_CONSTRUCTOR's.
#define OM_CLASS_TYPE(cls, module_string, docstring, ...) \
  OM_CLASS_TYPE_(cls, module_string, docstring, &ctor_##cls, cls##_make, ::om::py::ClassSlots{}, __VA_ARGS__)
// The same with the attributes and `len()` of OM_CLASS_SLOTS.
#define OM_CLASS_TYPE_WITH_SLOTS(cls, module_string, docstring, ...) \
  OM_CLASS_TYPE_(cls, module_string, docstring, &ctor_##cls, cls##_make, cls##_slots, __VA_ARGS__)
// The same for a class the host cannot instantiate (its instances come from functions).
#define OM_CLASS_TYPE_NO_CONSTRUCTOR(cls, module_string, docstring, ...)                      \
  OM_CLASS_TYPE_(cls, module_string, docstring, nullptr, &::om::py::refuse_construction,     \
                 ::om::py::ClassSlots{}, __VA_ARGS__)
