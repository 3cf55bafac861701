#include <Python.h>
#include <dlfcn.h>

#include <algorithm>
#include <utility>
#include <string>

#include "boundary/boundary_texts.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/numpy_arrays.h"

namespace om::py {

std::string type_name_or(PyObject* o, std::string_view fallback) {
  std::string type(fallback);
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (name && PyUnicode_Check(name.get())) {
    Ref b = Ref::steal(PyUnicode_AsUTF8String(name.get()));
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (b && PyBytes_AsStringAndSize(b.get(), &p, &n) == 0) type.assign(p, static_cast<std::size_t>(n));
  }
  clear_error_unless_memory();
  return type;
}

void raise_cannot_convert(PyObject* o, const char* kind) {
  const std::string type = type_name_or(o, kUnnamedType);
  raise(PyExc_TypeError, BoundaryFault{BoundaryFaultKind::CannotConvert, type, kind}.message());
}

void raise_out_of_range() {
  raise(PyExc_OverflowError, BoundaryFault{BoundaryFaultKind::OutOfRange}.message());
}

void raise_length(std::size_t expected, std::size_t got) {
  raise(PyExc_ValueError, BoundaryFault{BoundaryFaultKind::SequenceLength, {}, {}, expected, got}.message());
}

// The host's integer view of an object: an int as it is, anything else through `__index__`
// (a NumPy integer scalar, for one).
static Ref as_int(PyObject* o) {
  if (PyLong_Check(o)) return Ref::borrow(o);
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) raise_cannot_convert(o, kinds::kInt);
    throw PyErrorSet{};
  }
  return index;
}

std::uint64_t to_u64(PyObject* o) {
  const Ref i = as_int(o);
  const unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int64_t to_narrow_integer(PyObject* o) {
  const Ref i = as_int(o);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
  if (overflow != 0) raise_out_of_range();
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int64_t to_i64(PyObject* o) {
  const Ref i = as_int(o);
  const long long v = PyLong_AsLongLong(i.get());
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

// The host's float conversion: a float, an int, or anything with `__float__` or `__index__`.
double to_f64(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) raise_cannot_convert(o, kinds::kFloat);
    throw PyErrorSet{};
  }
  return v;
}

namespace {

// The items of a sequence argument. For a list or tuple, `fast(item, out)` is tried first: it
// reads an item of the exact type it expects without running host code (so no reference is
// taken) and returns false for anything else, which `convert(item)` then takes with its texts.
template <class T, class Fast, class Convert>
std::vector<T> read_items(PyObject* o, Fast&& fast, Convert&& convert) {
  const bool list = PyList_Check(o), tuple = !list && PyTuple_Check(o);
  std::vector<T> out;
  if (!list && !tuple) {
    out.reserve(reservation(o, item_count(o)));
    for_each_item(o, [&](PyObject* item) { out.push_back(convert(item)); });
    return out;
  }
  Py_ssize_t n = list ? PyList_Size(o) : PyTuple_Size(o);
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i);
    if (!item) throw PyErrorSet{};
    T value;
    if (fast(item, value)) {
      out.push_back(value);
      continue;
    }
    Ref keep = Ref::borrow(item);  // a conversion's callback may change the list
    out.push_back(convert(item));
    if (list) n = PyList_Size(o);
  }
  return out;
}

}  // namespace

// A one-dimensional C-contiguous native ndarray of the item type is copied in one block: its
// items would convert to the very same numbers one by one.
template <>
std::vector<double> convert_items<double>(PyObject* o) {
  if (auto block = numpy::copy_native_vector<double>(o)) return std::move(*block);
  return read_items<double>(
      o,
      [](PyObject* item, double& v) {
        if (!PyFloat_CheckExact(item)) return false;
        v = PyFloat_AsDouble(item);
        return true;
      },
      [](PyObject* item) { return to_f64(item); });
}

template <>
std::vector<std::uint32_t> convert_items<std::uint32_t>(PyObject* o) {
  if (auto block = numpy::copy_native_vector<std::uint32_t>(o)) return std::move(*block);
  return read_items<std::uint32_t>(
      o,
      [](PyObject* item, std::uint32_t& v) {
        if (!PyLong_CheckExact(item)) return false;
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || x < 0 || x > 0xFFFFFFFFLL) return false;
        v = static_cast<std::uint32_t>(x);
        return true;
      },
      [](PyObject* item) { return Converter<std::uint32_t>::convert(item); });
}

template <>
std::vector<std::uint8_t> convert_items<std::uint8_t>(PyObject* o) {
  // A host's byte string is taken in one copy; any other sequence item by item, each an int
  // from 0 to 255.
  if (PyBytes_Check(o)) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyErrorSet{};
    return std::vector<std::uint8_t>(p, p + n);
  }
  if (PyByteArray_Check(o)) {
    const char* p = PyByteArray_AsString(o);
    if (p == nullptr) throw PyErrorSet{};
    return std::vector<std::uint8_t>(p, p + PyByteArray_Size(o));
  }
  return read_items<std::uint8_t>(
      o,
      [](PyObject* item, std::uint8_t& v) {
        if (!PyLong_CheckExact(item)) return false;
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || x < 0 || x > 0xFF) return false;
        v = static_cast<std::uint8_t>(x);
        return true;
      },
      [](PyObject* item) { return Converter<std::uint8_t>::convert(item); });
}

std::size_t List::size() const { return static_cast<std::size_t>(PyList_Size(object)); }

List Converter<List>::convert(PyObject* o) {
  if (PyUnicode_Check(o)) raise_str_for_sequence();
  if (!PyList_Check(o)) raise_cannot_convert(o, kinds::kList);
  return {o};
}

void require_tuple(PyObject* o) {
  if (!PyTuple_Check(o)) raise_cannot_convert(o, kinds::kTuple);
}

PyObject* tuple_item(PyObject* o, std::size_t i) {
  PyObject* item = PyTuple_GetItem(o, static_cast<Py_ssize_t>(i));
  if (!item) throw PyErrorSet{};
  return item;
}

void raise_tuple_length(std::size_t expected, std::size_t got) {
  raise(PyExc_ValueError, BoundaryFault{BoundaryFaultKind::TupleLength, {}, {}, expected, got}.message());
}

bool to_bool(PyObject* o) {
  if (!PyBool_Check(o)) raise_cannot_convert(o, kinds::kBool);
  return o == Py_True;
}

// NumPy's boolean scalar type, found by name so the module needs no NumPy: its `__module__` is
// "numpy" and its name "bool_" (NumPy 1) or "bool" (NumPy 2).
static bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    clear_error_unless_memory();
    return false;
  }
  Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name) {
    clear_error_unless_memory();
    return false;
  }
  const auto equals = [](PyObject* s, const char* text) {
    return PyUnicode_Check(s) && PyUnicode_CompareWithASCIIString(s, text) == 0;
  };
  if (!equals(module.get(), kNumpyModule)) return false;
  for (const char* bool_name : kNumpyBoolNames) {
    if (equals(name.get(), bool_name)) return true;
  }
  return false;
}

BoolOrNumpy Converter<BoolOrNumpy>::convert(PyObject* o) {
  if (PyBool_Check(o)) return {o == Py_True};
  if (!is_numpy_bool(o)) raise_cannot_convert(o, kinds::kBool);
  const int truth = PyObject_IsTrue(o);
  if (truth < 0) throw PyErrorSet{};
  return {truth == 1};
}

Bytes Converter<Bytes>::convert(PyObject* o) {
  if (!PyBytes_Check(o)) raise_cannot_convert(o, kinds::kBytes);
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyErrorSet{};
  return {reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

bool host_at_least(int major, int minor) {
  static const auto version = [] {
    const char* p = Py_GetVersion();  // "3.11.2 (main, ...)"
    int a = 0, b = 0;
    while (*p >= '0' && *p <= '9') a = a * 10 + (*p++ - '0');
    if (*p++ == '.') {
      while (*p >= '0' && *p <= '9') b = b * 10 + (*p++ - '0');
    }
    return std::pair<int, int>{a, b};
  }();
  return version >= std::pair<int, int>{major, minor};
}

namespace {

// The host's UTF-8 view of a str, kept inside the str object itself (no copy for ASCII text):
// part of the stable ABI from 3.10, so it is looked up at run time and used only from 3.10 on.
using Utf8View = const char* (*)(PyObject*, Py_ssize_t*);

Utf8View find_utf8_view() {
  if (!host_at_least(3, 10)) return nullptr;
  return reinterpret_cast<Utf8View>(dlsym(RTLD_DEFAULT, kUtf8ViewSymbol));
}

Utf8View utf8_view() {
  static const Utf8View view = find_utf8_view();
  return view;
}

}  // namespace

// A str's UTF-8 text: borrowed from the str (which `owner` keeps alive for the call) where the
// host lends it, else one copy made by the host's strict encoder. A str that has no UTF-8 form
// raises the host's UnicodeEncodeError either way.
static Utf8 encode_str(PyObject* o) {
  Utf8 u;
  if (const Utf8View view = utf8_view()) {
    Py_ssize_t n = 0;
    const char* p = view(o, &n);
    if (!p) throw PyErrorSet{};
    u.owner = Ref::borrow(o);
    u.text = std::string_view(p, static_cast<std::size_t>(n));
    return u;
  }
  u.owner = check(PyUnicode_AsUTF8String(o));
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(u.owner.get(), &p, &n) < 0) throw PyErrorSet{};
  u.text = std::string_view(p, static_cast<std::size_t>(n));
  return u;
}

Document json_arg(PyObject* o) {
  Document d;
  if (PyBytes_Check(o)) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyErrorSet{};
    d.owner = Ref::borrow(o);
    d.text = std::string_view(p, static_cast<std::size_t>(n));
    return d;
  }
  if (PyUnicode_Check(o)) {
    static_cast<Utf8&>(d) = encode_str(o);
    return d;
  }
  raise(PyExc_TypeError, BoundaryFault{BoundaryFaultKind::DocumentType}.message());
}

Text str_arg(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_cannot_convert(o, kinds::kStr);
  Text t;
  static_cast<Utf8&>(t) = encode_str(o);
  return t;
}

void raise_str_for_sequence() {
  raise(PyExc_TypeError, BoundaryFault{BoundaryFaultKind::StrForSequence}.message());
}

void require_sequence(PyObject* o) {
  if (PyUnicode_Check(o)) raise_str_for_sequence();
  if (!PySequence_Check(o)) raise_cannot_convert(o, kinds::kSequence);
}

std::size_t item_count(PyObject* o) {
  const Py_ssize_t n = PyList_Check(o) ? PyList_Size(o) : PyTuple_Check(o) ? PyTuple_Size(o) : PySequence_Size(o);
  if (n < 0) throw PyErrorSet{};
  return static_cast<std::size_t>(n);
}

}  // namespace om::py
