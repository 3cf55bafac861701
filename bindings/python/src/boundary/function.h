#pragma once
// The calling convention. A wrapper is a function body over `Arguments`, declared with
// OM_FUNCTION (or OM_FUNCTION_NOARGS); the shared template matches and converts arguments,
// maps every failure in one place and hands the result to the host.
//
//   OM_FUNCTION(zip_payload_json, "(payload)") {
//     auto payload = args.get<Bytes>(0);
//     auto archive = without_gil([&] { return payload::zip_payload_json(payload.span()); });
//     return to_bytes(unwrap(std::move(archive)));
//   }

#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/handle.h"
#include "boundary/signature.h"

namespace om::py {

class Arguments;
using Body = Ref (*)(Arguments&);
using NoArgsBody = Ref (*)();

struct Function {
  const char* name;
  const char* signature;  // null for a function without parameters
  PyCFunctionWithKeywords entry;  // METH_VARARGS | METH_KEYWORDS
  PyCFunction entry_noargs;       // METH_NOARGS
  ParamTable params;
  const char* doc = nullptr;  // the docstring's text after its signature lines, if any

  constexpr Function(const char* n, const char* sig, PyCFunctionWithKeywords e,
                     const char* d = nullptr)
      : name(n), signature(sig), entry(e), entry_noargs(nullptr), params(parse_signature(sig)),
        doc(d) {}
  constexpr Function(const char* n, PyCFunction e, const char* d = nullptr)
      : name(n), signature(nullptr), entry(nullptr), entry_noargs(e), params{}, doc(d) {}
  bool takes_arguments() const { return signature != nullptr; }
};

// The matched arguments of one call. Each is referenced by the call itself: a keyword dict
// shared with another thread may drop its own reference at any time, and kernel work without
// the lock reads bytes arguments in place.
class Arguments {
 public:
  Arguments(const Function& f, PyObject* args, PyObject* kwargs);

  bool present(std::size_t i) const { return slots_[i] && slots_[i].get() != Py_None; }
  PyObject* object(std::size_t i) const { return slots_[i].get(); }

  // Converts argument i; a TypeError of the conversion is re-raised naming the parameter.
  template <class T>
  T get(std::size_t i) const {
    try {
      if constexpr (is_optional<T>::value) {
        if (!present(i)) return std::nullopt;
        return Converter<typename T::value_type>::convert(slots_[i].get());
      } else {
        return Converter<T>::convert(slots_[i].get());
      }
    } catch (const PyErrorSet&) {
      name_type_error(i);
      throw;
    }
  }
  // Runs fn(argument i) as a conversion of that argument: a TypeError it raises is re-raised
  // naming the parameter. For arguments whose type is checked before their items are converted.
  template <class Fn>
  decltype(auto) convert(std::size_t i, Fn&& fn) const {
    try {
      return std::forward<Fn>(fn)(slots_[i].get());
    } catch (const PyErrorSet&) {
      name_type_error(i);
      throw;
    }
  }
  // Argument i, or `fallback` when omitted (None is converted like any other value; for a
  // parameter that takes None as "the default", use get<std::optional<T>>(i).value_or(...)).
  template <class T>
  T get_or(std::size_t i, T fallback) const {
    if (!slots_[i]) return fallback;
    return get<T>(i);
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  void name_type_error(std::size_t i) const;

  const Function& f_;
  std::array<Ref, kMaxParams> slots_{};
};

PyObject* call(const Function& f, Body body, PyObject* args, PyObject* kwargs);
PyObject* call_noargs(NoArgsBody body);

template <const Function& F, Body B>
PyObject* entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return call(F, B, args, kwargs);
}
template <NoArgsBody B>
PyObject* entry_noargs(PyObject*, PyObject*) {
  return call_noargs(B);
}

// Retakes the interpreter lock. While the host finalises, a thread asking for the lock never
// gets it: the host ends the thread with the forced unwind, which must pass through untouched.
void retake_lock(PyThreadState* state);

// Runs kernel work with the interpreter lock released; the lock is back before it returns or
// throws. The work must not touch host objects. The lock is retaken in plain code, never in a
// destructor, so the thread-exit unwind can pass on through the boundary.
template <class Fn>
decltype(auto) without_gil(Fn&& fn) {
  using R = decltype(std::forward<Fn>(fn)());
  PyThreadState* state = PyEval_SaveThread();
  if constexpr (std::is_void_v<R>) {
    try {
      std::forward<Fn>(fn)();
    } catch (...) {
      retake_lock(state);
      throw;
    }
    retake_lock(state);
  } else {
    std::optional<R> result;
    try {
      result.emplace(std::forward<Fn>(fn)());
    } catch (...) {
      retake_lock(state);
      throw;
    }
    retake_lock(state);
    return R(std::move(*result));
  }
}

}  // namespace om::py

#define OM_FUNCTION(fname, sig)                                                              \
  static ::om::py::Ref fname##_body(::om::py::Arguments& args);                              \
  extern const ::om::py::Function fn_##fname;                                                \
  constinit const ::om::py::Function fn_##fname{                                             \
      #fname, sig, &::om::py::entry<fn_##fname, &fname##_body>};                             \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  static ::om::py::Ref fname##_body([[maybe_unused]] ::om::py::Arguments& args)

// The same with a docstring, shown after the signature lines.
#define OM_FUNCTION_DOC(fname, sig, docstring)                                               \
  static ::om::py::Ref fname##_body(::om::py::Arguments& args);                              \
  extern const ::om::py::Function fn_##fname;                                                \
  constinit const ::om::py::Function fn_##fname{                                             \
      #fname, sig, &::om::py::entry<fn_##fname, &fname##_body>, docstring};                  \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  static ::om::py::Ref fname##_body([[maybe_unused]] ::om::py::Arguments& args)

// OM_FUNCTION_NOARGS(name) or OM_FUNCTION_NOARGS(name, "docstring")
#define OM_FUNCTION_NOARGS(fname, ...)                                                       \
  static ::om::py::Ref fname##_body();                                                       \
  extern const ::om::py::Function fn_##fname;                                                \
  constinit const ::om::py::Function fn_##fname{                                             \
      #fname, &::om::py::entry_noargs<&fname##_body> __VA_OPT__(, ) __VA_ARGS__};            \
  static ::om::py::Ref fname##_body()
