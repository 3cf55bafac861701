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
#include <span>
#include <string>
#include <vector>
#include <tuple>
#include <type_traits>
#include <utility>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/handle.h"
#include "boundary/signature.h"

namespace om::py {

class Arguments;
using NoArgsBody = Ref (*)();

// Host objects a function makes once, under the lock, and keeps for the process: its defaults
// (from the signature text) and its parameter names as interned str, so a keyword given by
// code (whose names the host interns too) is matched by identity.
struct FunctionState {
  PyObject* defaults[kMaxParams] = {};
  PyObject* names[kMaxParams] = {};
  bool names_made = false;
};

using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Function {
  const char* name;
  const char* signature;  // null for a function without parameters
  PyCFunctionWithKeywords entry;  // METH_VARARGS | METH_KEYWORDS
  FastEntry entry_fast = nullptr; // METH_FASTCALL | METH_KEYWORDS, where the host offers it
  PyCFunction entry_noargs;       // METH_NOARGS
  ParamTable params;
  const char* doc = nullptr;  // the docstring's text after its signature lines, if any
  FunctionState* state = nullptr;
  const char* owner = nullptr;    // the class of a method or constructor, for refusal texts

  constexpr Function(const char* n, const char* sig, PyCFunctionWithKeywords e, FastEntry fe,
                     FunctionState* st, const char* d = nullptr, const char* cls = nullptr)
      : name(n), signature(sig), entry(e), entry_fast(fe), entry_noargs(nullptr),
        params(parse_signature(sig)), doc(d), state(st), owner(cls) {}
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
  // The classic convention: a tuple and a dict (or null).
  Arguments(const Function& f, PyObject* args, PyObject* kwargs);
  // The fast convention: `nargs` positional values, then one value per name in `kwnames`.
  Arguments(const Function& f, PyObject* const* args, std::size_t nargs, PyObject* kwnames);

 protected:
  bool present(std::size_t i) const { return slots_[i] && slots_[i] != Py_None; }
  PyObject* object(std::size_t i) const { return slots_[i]; }

 public:
  // The keywords a `**name` parameter took, as (key, value), in call order; each referenced by
  // the call. Empty for a signature without one.
  struct Option {
    PyObject* key;
    PyObject* value;
  };
  std::span<const Option> options() const { return options_.items; }

 protected:

  // Converts argument i; a TypeError of the conversion is re-raised naming the parameter, except
  // a document's, which reads the same for every document argument. An optional type reads None
  // as absent.
  template <class T>
  T get(std::size_t i) const {
    try {
      if constexpr (is_optional<T>::value) {
        if (!present(i)) return std::nullopt;
        return Converter<typename T::value_type>::convert(slots_[i]);
      } else {
        return Converter<T>::convert(slots_[i]);
      }
    } catch (const PyErrorSet&) {
      if constexpr (!std::is_same_v<unwrapped_t<T>, Document>) name_type_error(i);
      throw;
    }
  }
  template <class Fn>
  decltype(auto) convert(std::size_t i, Fn&& fn) const {
    try {
      return std::forward<Fn>(fn)(slots_[i]);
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
  template <class T>
  struct unwrapped {
    using type = T;
  };
  template <class T>
  struct unwrapped<std::optional<T>> {
    using type = T;
  };
  template <class T>
  using unwrapped_t = typename unwrapped<T>::type;

  void name_type_error(std::size_t i) const;
  template <class Positional, class Keywords>
  void match(std::size_t given, Positional&& positional, Keywords&& keywords);

  // References to the matched arguments, released together when the call ends.
  struct Slots {
    std::array<PyObject*, kMaxParams> objects{};
    std::size_t count = 0;
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() {
      if (t_lock_lost) return;
      for (std::size_t i = 0; i < count; ++i) Py_XDECREF(objects[i]);
    }
    PyObject* operator[](std::size_t i) const { return objects[i]; }
    // Takes a new reference to `o` into the empty slot i.
    void hold(std::size_t i, PyObject* o) {
      Py_INCREF(o);
      objects[i] = o;
    }
  };

  // References to the keywords of `**name`, released together when the call ends.
  struct Options {
    std::vector<Option> items;
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() {
      if (t_lock_lost) return;
      for (const Option& o : items) {
        Py_DECREF(o.key);
        Py_DECREF(o.value);
      }
    }
    void hold(PyObject* key, PyObject* value) {
      items.reserve(items.size() + 1);
      Py_INCREF(key);
      Py_INCREF(value);
      items.push_back({key, value});
    }
  };

  const Function& f_;
  Slots slots_;
  Options options_;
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

// The host's method record of a function or method: the fast convention (positional values
// in place, keyword names in a tuple; stable ABI from 3.10) where the host has it, else a tuple
// and a dict.
PyMethodDef method_record(const Function& f, const char* doc);

// Every entry point ends in this guard: the one place where a failure becomes a host exception.
PyObject* guard(Ref (*run)(void*), void* context);

// Runs `run(self, arguments)` inside the guard, the arguments matched from one of the two
// conventions (`source`: a tuple and a dict, or values and keyword names).
template <const Function& F, class Run, class... Source>
PyObject* guarded_call(PyObject* self, Source... source) {
  struct Call {
    PyObject* self;
    std::tuple<Source...> source;
  } call{self, {source...}};
  return guard(
      [](void* c) {
        auto* k = static_cast<Call*>(c);
        return std::apply(
            [&](Source... s) {
              Args<F> a(F, s...);
              return Run{}(k->self, a);
            },
            k->source);
      },
      &call);
}

template <const Function& F, Body<F> B>
struct RunFunction {
  Ref operator()(PyObject*, Args<F>& a) const { return B(a); }
};

template <const Function& F, Body<F> B>
PyObject* entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded_call<F, RunFunction<F, B>>(nullptr, args, kwargs);
}
template <const Function& F, Body<F> B>
PyObject* entry_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_call<F, RunFunction<F, B>>(nullptr, args, static_cast<std::size_t>(nargs), kwnames);
}
template <NoArgsBody B>
PyObject* entry_noargs(PyObject*, PyObject*) {
  return guard([](void*) { return B(); }, nullptr);
}

// A fixed-word argument ("facades", "f32", "tile", ...): a str read with the other arguments,
// its word judged by the kernel when the wrapper asks for `value()`, so every refusal text and
// every list of words lives with the kernel's word table. `Parse` is the kernel's parse function
// or its word table (`&kTable`).
template <auto Parse>
struct Word {
  Text text;
  auto value() const {
    if constexpr (std::is_pointer_v<decltype(Parse)> && std::is_function_v<std::remove_pointer_t<decltype(Parse)>>) {
      return unwrap(Parse(text.text));
    } else {
      return unwrap(Parse->parse(text.text));
    }
  }
};
template <auto Parse>
struct Converter<Word<Parse>> {
  static Word<Parse> convert(PyObject* o) { return {str_arg(o)}; }
};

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
  static ::om::py::FunctionState fname##_state;                                              \
  constexpr ::om::py::Function fn_##fname{                                                   \
      #fname, sig, &::om::py::entry<fn_##fname, &fname##_body>,                              \
      &::om::py::entry_fast<fn_##fname, &fname##_body>,                                      \
      &fname##_state __VA_OPT__(, ) __VA_ARGS__};                                            \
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
