#include <Python.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <exception>
#include <new>
#include <string>

#include "boundary/function.h"

namespace om::py {
namespace {

std::string fn_label(const Function& f) { return std::string(f.name) + "()"; }

std::string quoted_names(const std::vector<std::string_view>& names) {
  // The host's own wording: 'a', 'a' and 'b', 'a', 'b', and 'c'.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

[[noreturn]] void type_error(const std::string& text) { raise(PyExc_TypeError, text); }

std::string utf8_of(PyObject* s) {
  Ref b = Ref::steal(PyUnicode_AsUTF8String(s));
  if (!b) {
    PyErr_Clear();
    return "?";
  }
  char* p = nullptr;
  Py_ssize_t n = 0;
  PyBytes_AsStringAndSize(b.get(), &p, &n);
  return std::string(p, static_cast<std::size_t>(n));
}

}  // namespace

void raise(PyObject* type, const std::string& text) {
  Ref msg = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!msg) throw PyErrorSet{};  // the host's own error (invalid text, memory) stands
  PyErr_SetObject(type, msg.get());
  throw PyErrorSet{};
}

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "ombrival_core.KernelPanic",
        "Raised when kernel code called from Python fails in a way it never should (a defect, "
        "not a refusal of the input).\n\nLike SystemExit it derives from BaseException, so it "
        "will typically propagate all the way up and end the interpreter.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void set_panic(const char* text) {
  PyObject* type = panic_exception_type();
  if (!type) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
  PyErr_SetString(type, text && *text ? text : "kernel code panicked");
}

void retake_lock(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    t_lock_lost = true;
    throw;
  }
}

Arguments::Arguments(const Function& f, PyObject* args, PyObject* kwargs) : f_(f) {
  const ParamTable& t = f.params;
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_Size(args)) : 0;
  if (given > t.positional) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < t.positional; ++i) required += !t.params[i].has_default;
    std::string text = fn_label(f) + " takes ";
    if (required == t.positional) {
      text += std::to_string(t.positional) + (t.positional == 1 ? " positional argument" : " positional arguments");
    } else {
      text += "from " + std::to_string(required) + " to " + std::to_string(t.positional) + " positional arguments";
    }
    text += " but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
    type_error(text);
  }
  for (std::size_t i = 0; i < given; ++i) {
    slots_[i] = Ref::borrow(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
  }

  if (kwargs && PyDict_Size(kwargs) > 0) {
    std::vector<std::string_view> positional_only;
    std::vector<std::string> keep;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) type_error("keywords must be strings");
      const std::string name = utf8_of(key);
      std::size_t i = 0;
      while (i < t.count && t.params[i].name != name) ++i;
      if (i == t.count) {
        type_error(fn_label(f) + " got an unexpected keyword argument '" + name + "'");
      }
      if (t.params[i].positional_only) {
        positional_only.push_back(t.params[i].name);
        continue;
      }
      if (slots_[i]) type_error(fn_label(f) + " got multiple values for argument '" + name + "'");
      slots_[i] = Ref::borrow(value);
    }
    if (!positional_only.empty()) {
      std::string text = fn_label(f) + " got some positional-only arguments passed as keyword arguments: ";
      for (std::size_t i = 0; i < positional_only.size(); ++i) {
        if (i) text += ", ";
        text += '\'';
        text += positional_only[i];
        text += '\'';
      }
      type_error(text);
    }
  }

  std::vector<std::string_view> missing_positional, missing_keyword;
  for (std::size_t i = 0; i < t.count; ++i) {
    if (slots_[i] || t.params[i].has_default) continue;
    (t.params[i].keyword_only ? missing_keyword : missing_positional).push_back(t.params[i].name);
  }
  for (auto* missing : {&missing_positional, &missing_keyword}) {
    if (missing->empty()) continue;
    const bool kw = missing == &missing_keyword;
    type_error(fn_label(f) + " missing " + std::to_string(missing->size()) + " required " +
               (kw ? "keyword" : "positional") +
               (missing->size() == 1 ? " argument: " : " arguments: ") + quoted_names(*missing));
  }
}

void Arguments::name_type_error(std::size_t i) const {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
  std::string msg = text ? utf8_of(text.get()) : std::string();
  PyErr_Clear();
  std::string full = "argument '" + std::string(f_.params.params[i].name) + "': " + msg;
  PyErr_SetString(PyExc_TypeError, full.c_str());
}

// Every entry point ends here: the one place where a failure becomes a host exception.
template <class Run>
static PyObject* guarded(Run&& run) {
  try {
    return run().release();
  } catch (abi::__forced_unwind&) {
    throw;  // the host is ending this thread: it must unwind on
  } catch (const PyErrorSet&) {
    return nullptr;
  } catch (const KernelRefusal& r) {
    try {
      raise(PyExc_ValueError, r.text);
    } catch (const PyErrorSet&) {
    }
    return nullptr;
  } catch (const std::exception& e) {
    set_panic(e.what());
    return nullptr;
  } catch (...) {
    set_panic("kernel code panicked with an unknown exception");
    return nullptr;
  }
}

PyObject* call(const Function& f, Body body, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments a(f, args, kwargs);
    return body(a);
  });
}

PyObject* call_noargs(NoArgsBody body) {
  return guarded([&] { return body(); });
}

}  // namespace om::py
