/*
 * Registers names on a module so that each one goes into `__all__` before it becomes an attribute,
 * and turns Function descriptions into builtin function objects. add_function builds a docstring
 * and stores it with its method record in a process-wide store. It then creates a function bound
 * to the module and passes it to add_name under the name the object reports.
 */
#include "boundary/registry.h"

#include <deque>
#include <string>

#include "boundary/boundary_texts.h"

namespace om::py {
namespace {

// Method records and docstrings must outlive the function objects: kept for the process.
struct MethodStore {
  // These are deques and not vectors because push_back on a deque never moves the elements already
  // stored, so the record and docstring pointers held by earlier function objects stay valid.
  std::deque<PyMethodDef> defs;
  std::deque<std::string> docs;
};
MethodStore& store() {
  static MethodStore* s = new MethodStore();
  return *s;
}

}  // namespace

int add_name(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // `__all__` is created only when the attribute is missing; any other lookup error is passed on
    // with -1.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  Ref keep = Ref::steal(all);
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all, text.get()) < 0) return -1;
  return PyObject_SetAttrString(module, name, value);
}

int add_function(PyObject* module, const Function& f) {
  MethodStore& s = store();
  std::string doc = f.name;
  if (f.signature) {
    doc += f.signature;
  } else {
    doc += doc_layout::kNoParameters;
  }
  doc += doc_layout::kSignatureEnd;
  if (f.doc) doc += f.doc;
  s.docs.push_back(std::move(doc));
  s.defs.push_back(method_record(f, s.docs.back().c_str()));
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return -1;
  Ref fn = Ref::steal(PyCFunction_NewEx(&s.defs.back(), module, modname.get()));
  if (!fn) return -1;
  Ref name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!name) return -1;
  Ref name_bytes = Ref::steal(PyUnicode_AsUTF8String(name.get()));
  if (!name_bytes) return -1;
  return add_name(module, PyBytes_AsString(name_bytes.get()), fn.get());
}

}  // namespace om::py
