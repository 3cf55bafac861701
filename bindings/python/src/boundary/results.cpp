#include "boundary/results.h"

#include <cstring>

namespace om::py {

Ref to_str(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

Ref to_bytes(std::span<const std::uint8_t> data) {
  return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                         static_cast<Py_ssize_t>(data.size())));
}

Ref to_int(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
Ref to_int(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
Ref to_float(double v) { return check(PyFloat_FromDouble(v)); }
Ref to_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref none() { return Ref::borrow(Py_None); }

Ref new_dict() { return check(PyDict_New()); }

void dict_set(PyObject* dict, const char* key, Ref value) {
  check_status(PyDict_SetItemString(dict, key, value.get()));
}

}  // namespace om::py
