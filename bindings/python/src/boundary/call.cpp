/*
 * Turns host calls into matched arguments and turns C++ failures into host exceptions.
 * method_record picks the calling convention of each entry. The two Arguments constructors adapt
 * either a tuple and dict or a fastcall vector to match. match fills slots in a fixed order:
 * positionals, then keywords (through match_keyword and its interned names), then defaults (made
 * once by default_object and cached in the function's state), and finally it reports what is
 * missing. guard runs a body and, on any failure, returns null with a host error set.
 */
#include <Python.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <exception>
#include <new>
#include <string>

#include "boundary/boundary_texts.h"
#include "boundary/function.h"
#include "core/message.h"
#include "core/thread_ready.h"

namespace om::py {
namespace {

// Never returns, because raise always throws once the TypeError is set.
[[noreturn]] void type_error(const BoundaryFault& fault) { raise(PyExc_TypeError, fault.message()); }

// If the text cannot be encoded, the encoding error is cleared (a memory error is kept) and
// kUnreadableText stands in for it.
std::string utf8_of(PyObject* s) {
  Ref b = Ref::steal(PyUnicode_AsUTF8String(s));
  if (!b) {
    clear_error_unless_memory();
    return std::string(kUnreadableText);
  }
  char* p = nullptr;
  Py_ssize_t n = 0;
  // p and n point into b's buffer, which lives until the copy below is made.
  PyBytes_AsStringAndSize(b.get(), &p, &n);
  return std::string(p, static_cast<std::size_t>(n));
}

}  // namespace

// Always throws PyErrorSet after the host error is set, so guard's handler can return null with
// that error in place.
void raise(PyObject* type, const std::string& text) {
  Ref msg = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!msg) throw PyErrorSet{};  // the host's own error (invalid text, memory) stands
  PyErr_SetObject(type, msg.get());
  throw PyErrorSet{};
}

// Made on first success. If PyErr_NewExceptionWithDoc fails, null is returned and the next call
// tries again. Deriving from BaseException keeps `except Exception` from catching it.
PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(kPanicTypeName, kPanicTypeDoc, PyExc_BaseException, nullptr);
  }
  return type;
}

// With no panic type, no host exception can be raised, so the fault is written to stderr and the
// process aborts. A null or empty text falls back to the Panic fault text.
void set_panic(const char* text) {
  PyObject* type = panic_exception_type();
  if (!type) {
    std::fputs(fault_text(BoundaryFaultKind::UncaughtPanic), stderr);
    std::abort();
  }
  PyErr_SetString(type, text && *text ? text : fault_text(BoundaryFaultKind::Panic));
}

// The host object of a default as the signature writes it (checked at compile time to be None,
// True, False, a quoted text or a decimal number).
static Ref default_object(std::string_view text) {
  namespace words = signature_words;
  // None, `...`, True and False are the host's singletons, borrowed, so no new object is made.
  if (text == words::kNone) return Ref::borrow(Py_None);
  // A default the signature cannot spell (`...`): the wrapper supplies the value itself.
  if (text == words::kSupplied) return Ref::borrow(Py_Ellipsis);
  if (text == words::kTrue) return Ref::borrow(Py_True);
  if (text == words::kFalse) return Ref::borrow(Py_False);
  // A quoted default loses its first and last characters. No escape sequences are processed.
  if (text.front() == '\'' || text.front() == '"') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    return check(PyUnicode_FromStringAndSize(inner.data(), static_cast<Py_ssize_t>(inner.size())));
  }
  const std::string literal(text);
  // A literal with none of kFloatMarks is parsed as a base-10 int. Any other literal goes through
  // a str to PyFloat_FromString.
  if (literal.find_first_of(words::kFloatMarks) == std::string::npos) {
    return check(PyLong_FromString(literal.c_str(), nullptr, 10));
  }
  Ref str = check(PyUnicode_FromStringAndSize(literal.data(), static_cast<Py_ssize_t>(literal.size())));
  return check(PyFloat_FromString(str.get()));
}

// A method is labelled with its owner class and its name, and a free function with its name alone.
std::string Function::label() const {
  if (owner) return format_message(doc_layout::kMethodLabel, {std::string_view(owner), std::string_view(name)});
  return format_message(doc_layout::kFunctionLabel, {std::string_view(name)});
}

void no_parameter_of_this_name_in_the_signature() {}

// METH_NOARGS serves functions that take no arguments. The fastcall entry is used only when it
// exists and the host is at least 3.10. Otherwise the tuple-and-dict entry is used. The casts
// through a plain function pointer let either entry stand in the PyCFunction field, and the host
// calls it according to the flags.
PyMethodDef method_record(const Function& f, const char* doc) {
  constexpr int kFastcall = 0x0080;  // METH_FASTCALL, which the 3.8 headers do not show
  if (!f.takes_arguments()) return PyMethodDef{f.name, f.entry_noargs, METH_NOARGS, doc};
  if (f.entry_fast && host_at_least(3, 10)) {
    return PyMethodDef{f.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f.entry_fast)),
                       kFastcall | METH_KEYWORDS, doc};
  }
  return PyMethodDef{f.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f.entry)),
                     METH_VARARGS | METH_KEYWORDS, doc};
}

// The parameter a keyword names, or kNoParam: by identity with the interned names first (code
// passes interned keywords), then by text.
static std::size_t match_keyword(const Function& f, PyObject* key) {
  // The first call interns every parameter name into st.names. Later calls reuse them.
  const ParamTable& t = f.params;
  FunctionState& st = *f.state;
  if (!st.names_made) {
    for (std::size_t i = 0; i < t.count; ++i) {
      PyObject* name = check(PyUnicode_FromStringAndSize(t.params[i].name.data(),
                                                         static_cast<Py_ssize_t>(t.params[i].name.size())))
                           .release();
      PyUnicode_InternInPlace(&name);
      st.names[i] = name;  // kept for the process
    }
    st.names_made = true;
  }
  // A pointer comparison settles interned keywords without comparing any text.
  for (std::size_t i = 0; i < t.count; ++i) {
    if (st.names[i] == key) return i;
  }
  for (std::size_t i = 0; i < t.count; ++i) {
    const int c = PyUnicode_Compare(key, st.names[i]);
    if (c == 0) return i;
    // PyUnicode_Compare returns -1 both for "less" and on failure, so only a set error marks a
    // failure.
    if (c == -1 && PyErr_Occurred()) throw PyErrorSet{};
  }
  return kNoParam;
}

// If the thread is cancelled while waiting for the lock, t_lock_lost records that the lock was not
// retaken, and the unwind continues.
void retake_lock(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    t_lock_lost = true;
    throw;
  }
}

Arguments::Arguments(const Function& f, PyObject* args, PyObject* kwargs) : f_(f) {
  // A null args tuple counts as zero positionals. A null kwargs skips the keyword pass.
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_Size(args)) : 0;
  match(given, [&](std::size_t i) { return PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)); },
        [&](auto&& keyword) {
          if (!kwargs) return;
          PyObject* key = nullptr;
          PyObject* value = nullptr;
          Py_ssize_t pos = 0;
          while (PyDict_Next(kwargs, &pos, &key, &value)) keyword(key, value);
        });
}

// In fastcall the keyword values follow the positionals in args. For f(1, 2, x=3), nargs is 2,
// kwnames is ("x",) and x's value is args[2].
Arguments::Arguments(const Function& f, PyObject* const* args, std::size_t nargs, PyObject* kwnames)
    : f_(f) {
  match(nargs, [&](std::size_t i) { return args[i]; },
        [&](auto&& keyword) {
          if (!kwnames) return;
          const Py_ssize_t n = PyTuple_Size(kwnames);
          for (Py_ssize_t k = 0; k < n; ++k) {
            keyword(PyTuple_GetItem(kwnames, k), args[nargs + static_cast<std::size_t>(k)]);
          }
        });
}

template <class Positional, class Keywords>
void Arguments::match(std::size_t given, Positional&& positional, Keywords&& keywords) {
  const Function& f = f_;
  const ParamTable& t = f.params;
  slots_.count = t.count;
  // The kind is chosen like this. With positional 3, one default and given 4, required is 2, so
  // the kind is TakesPositionalRange. With positional 1 and given 2, it is TakesOnePositional.
  // Given 1 can only exceed positional 0, so that case is TakesPositionalOneGiven.
  if (given > t.positional) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < t.positional; ++i) required += !t.params[i].has_default;
    // More given than taken: a range means at least one taken, so at least two given.
    using K = BoundaryFaultKind;
    const K kind = required != t.positional ? K::TakesPositionalRange
                   : t.positional == 1      ? K::TakesOnePositional
                   : given == 1             ? K::TakesPositionalOneGiven
                                            : K::TakesPositional;
    const std::string label = f.label();
    type_error({kind, label, {}, t.positional, required, given});
  }
  for (std::size_t i = 0; i < given; ++i) {
    PyObject* item = positional(i);
    // A null item means the host's accessor failed and left its error set.
    if (!item) throw PyErrorSet{};
    slots_.hold(i, item);
  }

  // Positional-only names passed as keywords are collected first, so one error names all of them.
  std::vector<std::string_view> positional_only;
  keywords([&](PyObject* key, PyObject* value) {
    if (!key || !value) throw PyErrorSet{};
    if (!PyUnicode_Check(key)) type_error({BoundaryFaultKind::KeywordsNotStrings});
    const std::size_t i = match_keyword(f, key);
    // An unknown keyword is kept in options_ only when the function takes extra keywords.
    // Otherwise it is an UnexpectedKeyword error.
    if (i == kNoParam && t.has_var_keywords) {
      options_.hold(key, value);
      return;
    }
    if (i == kNoParam) type_error({BoundaryFaultKind::UnexpectedKeyword, f.label(), utf8_of(key)});
    if (t.params[i].positional_only) {
      positional_only.push_back(t.params[i].name);
      return;
    }
    // The slot is already filled by a positional or an earlier keyword.
    if (slots_[i]) type_error({BoundaryFaultKind::MultipleValues, f.label(), t.params[i].name});
    slots_.hold(i, value);
  });
  if (!positional_only.empty()) {
    type_error({BoundaryFaultKind::PositionalOnlyAsKeyword, f.label(),
                quoted_names_text(positional_only, false)});
  }

  std::vector<std::string_view> missing_positional, missing_keyword;
  // Each default object is made on first need and kept in f.state->defaults, so later calls share
  // the same object.
  for (std::size_t i = 0; i < t.count; ++i) {
    if (slots_[i] || !t.params[i].has_default) continue;
    PyObject*& made = f.state->defaults[i];
    if (!made) made = default_object(t.params[i].default_text).release();
    slots_.hold(i, made);
  }
  // Any slot still empty without a default is missing. It is sorted by whether the parameter is
  // keyword-only.
  for (std::size_t i = 0; i < t.count; ++i) {
    if (slots_[i] || t.params[i].has_default) continue;
    (t.params[i].keyword_only ? missing_keyword : missing_positional).push_back(t.params[i].name);
  }
  // Missing positionals are reported before missing keywords. type_error throws, so at most one
  // group is raised. For example, a and b missing gives MissingPositionals with count 2.
  for (auto* missing : {&missing_positional, &missing_keyword}) {
    if (missing->empty()) continue;
    using K = BoundaryFaultKind;
    const bool one = missing->size() == 1;
    const K kind = missing == &missing_keyword ? (one ? K::MissingKeyword : K::MissingKeywords)
                                               : (one ? K::MissingPositional : K::MissingPositionals);
    type_error({kind, f.label(), quoted_names_text(*missing, true), missing->size()});
  }
}

void Arguments::name_type_error(std::size_t i) const {
  // Only a pending TypeError is rewritten. Any other error is left as it is.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
  // If str() of the value fails, that error is cleared (a memory error is kept) and the message is
  // empty. The old type, value and traceback are released when their Refs go out of scope.
  if (!text && v) clear_error_unless_memory();
  std::string msg = text ? utf8_of(text.get()) : std::string();
  const std::string full = BoundaryFault{BoundaryFaultKind::Argument, f_.params.params[i].name, msg}.message();
  PyErr_SetString(PyExc_TypeError, full.c_str());
}

// On success it returns the body's result as a new reference. Every catch returns null with a host
// error set, except forced unwinding, which must continue.
PyObject* guard(Ref (*run)(void*), void* context) {
  ready_exception_record();  // before the call takes any room of its own
  try {
    return run(context).release();
  } catch (abi::__forced_unwind&) {
    throw;  // the host is ending this thread: it must unwind on
  } catch (const PyErrorSet&) {
    return nullptr;
  } catch (const KernelRefusal& r) {
    // raise throws once ValueError is set, so the throw is caught here to return null.
    try {
      raise(PyExc_ValueError, r.text);
    } catch (const PyErrorSet&) {
    }
    return nullptr;
  } catch (const std::bad_array_new_length& e) {
    // A size computed wrongly, not memory running out: an internal fault.
    set_panic(e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Memory ran out for kernel work: an ordinary error a retry may cure, as the host's own.
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    set_panic(e.what());
    return nullptr;
  } catch (...) {
    set_panic(fault_text(BoundaryFaultKind::PanicUnknown));
    return nullptr;
  }
}

}  // namespace om::py
