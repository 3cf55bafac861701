#pragma once
// The calling convention. A wrapper is a function body over the arguments of its own signature,
// declared with OM_FUNCTION (or OM_FUNCTION_NOARGS); the shared template matches and converts
// arguments, maps every failure in one place and hands the result to the host.
//
//   OM_FUNCTION(zip_payload_json, "(payload)") {
//     auto payload = args.get<Bytes>("payload");
//     auto archive = without_gil([&] { return payload::zip_payload_json(payload.span()); });
//     return to_bytes(unwrap(std::move(archive)));
//   }
//
// An argument is read by its signature name, checked at compile time: a name the signature does
// not have does not compile. An omitted argument reads as its default, made once from the
// signature text (None, True, 0.05, 'tile', ...), so the text the host sees is the only place a
// default is written.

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
using NoArgsBody = Ref (*)();

struct Function {
  const char* name;
  const char* signature;  // null for a function without parameters
  PyCFunctionWithKeywords entry;  // METH_VARARGS | METH_KEYWORDS
  PyCFunction entry_noargs;       // METH_NOARGS
  ParamTable params;
  const char* doc = nullptr;  // the docstring's text after its signature lines, if any
  PyObject** defaults = nullptr;  // the default objects, made from the signature on first need
  const char* owner = nullptr;    // the class of a method or constructor, for refusal texts

  constexpr Function(const char* n, const char* sig, PyCFunctionWithKeywords e, PyObject** dflt,
                     const char* d = nullptr, const char* cls = nullptr)
      : name(n), signature(sig), entry(e), entry_noargs(nullptr), params(parse_signature(sig)),
        doc(d), defaults(dflt), owner(cls) {}
  constexpr Function(const char* n, PyCFunction e, const char* d = nullptr)
      : name(n), signature(nullptr), entry(nullptr), entry_noargs(e), params{}, doc(d) {}
  bool takes_arguments() const { return signature != nullptr; }
  // "name()" or, for a method, "Class.name()".
  std::string label() const;
};

// Called only where a wrapper names a parameter its signature lacks: such code does not compile.
void no_parameter_of_this_name_in_the_signature();

// A parameter name of function F, resolved to its slot at compile time.
template <const Function& F>
struct ParamName {
  std::size_t index;
  consteval ParamName(const char* name) : index(F.params.find(name)) {
    if (index == kNoParam) no_parameter_of_this_name_in_the_signature();
  }
};

// The matched arguments of one call. Each is referenced by the call itself: a keyword dict
// shared with another thread may drop its own reference at any time, and kernel work without
// the lock reads bytes arguments in place. An omitted parameter holds its default object.
class Arguments {
 public:
  Arguments(const Function& f, PyObject* args, PyObject* kwargs);

 protected:
  bool present(std::size_t i) const { return slots_[i] && slots_[i].get() != Py_None; }
  PyObject* object(std::size_t i) const { return slots_[i].get(); }

  // Converts argument i; a TypeError of the conversion is re-raised naming the parameter. An
  // optional type reads None as absent.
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
  template <class Fn>
  decltype(auto) convert(std::size_t i, Fn&& fn) const {
    try {
      return std::forward<Fn>(fn)(slots_[i].get());
    } catch (const PyErrorSet&) {
      name_type_error(i);
      throw;
    }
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

// The arguments of function F, read by name.
template <const Function& F>
class Args : public Arguments {
 public:
  using Arguments::Arguments;

  // Converts the argument named `p` to T (see Arguments::get).
  template <class T>
  T get(ParamName<F> p) const {
    return Arguments::get<T>(p.index);
  }
  // Runs fn(argument) as a conversion of that argument: a TypeError it raises is re-raised
  // naming the parameter. For arguments whose type is checked before their items are converted.
  template <class Fn>
  decltype(auto) convert(ParamName<F> p, Fn&& fn) const {
    return Arguments::convert(p.index, std::forward<Fn>(fn));
  }
  // The argument object itself (its default object when omitted), borrowed for the call.
  PyObject* object(ParamName<F> p) const { return Arguments::object(p.index); }
  // Whether the argument was given as something other than None.
  bool present(ParamName<F> p) const { return Arguments::present(p.index); }
};

template <const Function& F>
using Body = Ref (*)(Args<F>&);

// Every entry point ends in this guard: the one place where a failure becomes a host exception.
PyObject* guard(Ref (*run)(void*), void* context);

template <const Function& F, Body<F> B>
PyObject* entry(PyObject*, PyObject* args, PyObject* kwargs) {
  struct Call {
    PyObject* args;
    PyObject* kwargs;
  } call{args, kwargs};
  return guard(
      [](void* c) {
        auto* k = static_cast<Call*>(c);
        Args<F> a(F, k->args, k->kwargs);
        return B(a);
      },
      &call);
}
template <NoArgsBody B>
PyObject* entry_noargs(PyObject*, PyObject*) {
  return guard([](void*) { return B(); }, nullptr);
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

#define OM_FUNCTION_DEFINE_(fname, sig, ...)                                                 \
  extern const ::om::py::Function fn_##fname;                                                \
  static ::om::py::Ref fname##_body(::om::py::Args<fn_##fname>& args);                       \
  static PyObject* fname##_defaults[::om::py::kMaxParams];                                   \
  constexpr ::om::py::Function fn_##fname{                                                   \
      #fname, sig, &::om::py::entry<fn_##fname, &fname##_body>,                              \
      fname##_defaults __VA_OPT__(, ) __VA_ARGS__};                                          \
  static_assert(::om::py::parse_signature(sig).valid, "malformed text signature");          \
  static ::om::py::Ref fname##_body([[maybe_unused]] ::om::py::Args<fn_##fname>& args)

#define OM_FUNCTION(fname, sig) OM_FUNCTION_DEFINE_(fname, sig)

// The same with a docstring, shown after the signature lines.
#define OM_FUNCTION_DOC(fname, sig, docstring) OM_FUNCTION_DEFINE_(fname, sig, docstring)

// OM_FUNCTION_NOARGS(name) or OM_FUNCTION_NOARGS(name, "docstring")
#define OM_FUNCTION_NOARGS(fname, ...)                                                       \
  static ::om::py::Ref fname##_body();                                                       \
  extern const ::om::py::Function fn_##fname;                                                \
  constexpr ::om::py::Function fn_##fname{                                                   \
      #fname, &::om::py::entry_noargs<&fname##_body> __VA_OPT__(, ) __VA_ARGS__};            \
  static ::om::py::Ref fname##_body()
