#include <Python.h>

#include <string>

#include "boundary/convert.h"
#include "boundary/errors.h"

namespace om::py {

void raise_cannot_convert(PyObject* o, const char* kind) {
  std::string type = "object";
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (name && PyUnicode_Check(name.get())) {
    Ref b = Ref::steal(PyUnicode_AsUTF8String(name.get()));
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (b && PyBytes_AsStringAndSize(b.get(), &p, &n) == 0) type.assign(p, static_cast<std::size_t>(n));
  }
  PyErr_Clear();
  raise(PyExc_TypeError, "'" + type + "' object cannot be converted to '" + kind + "'");
}

void raise_overflow(const char* ctype) {
  raise(PyExc_OverflowError, std::string("Python int too large to convert to C ") + ctype);
}

void raise_length(std::size_t expected, std::size_t got) {
  raise(PyExc_ValueError, "expected a sequence of length " + std::to_string(expected) + " (got " +
                              std::to_string(got) + ")");
}

std::uint64_t to_u64(PyObject* o) {
  if (!PyLong_Check(o)) raise_cannot_convert(o, "int");
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int64_t to_i64(PyObject* o) {
  if (!PyLong_Check(o)) raise_cannot_convert(o, "int");
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

double to_f64(PyObject* o) {
  if (!PyFloat_Check(o) && !PyLong_Check(o)) raise_cannot_convert(o, "float");
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

bool to_bool(PyObject* o) {
  if (!PyBool_Check(o)) raise_cannot_convert(o, "bool");
  return o == Py_True;
}

Bytes Converter<Bytes>::convert(PyObject* o) {
  if (!PyBytes_Check(o)) raise_cannot_convert(o, "bytes");
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyErrorSet{};
  return {reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

static Utf8 encode_str(PyObject* o) {
  Utf8 u;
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
    d.text = std::string_view(p, static_cast<std::size_t>(n));
    return d;
  }
  if (PyUnicode_Check(o)) {
    static_cast<Utf8&>(d) = encode_str(o);
    return d;
  }
  raise(PyExc_TypeError, "expected a document as str or bytes");
}

Text str_arg(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_cannot_convert(o, "str");
  Text t;
  static_cast<Utf8&>(t) = encode_str(o);
  return t;
}

std::size_t sequence_length(PyObject* o) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_cannot_convert(o, "Sequence");
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PyErrorSet{};
  return static_cast<std::size_t>(n);
}

}  // namespace om::py
