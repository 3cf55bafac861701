/*
 * Builds heap type objects from ClassSpec records and caches one per spec. make_type assembles the
 * method, member, getset and slot tables and hands them to PyType_FromSpec. Every table and text
 * goes into TypeStore, because the type points into them and they must never move or be freed.
 * class_type looks a spec up by address, builds its type on first need and returns a new
 * reference. refuse_construction is the tp_new of classes without a constructor and raises
 * TypeError.
 */
#include "boundary/classes.h"

#include <structmember.h>

#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"
#include "core/message.h"

namespace om::py {
namespace {

// What a type object points into must outlive it: kept for the process, like the types.
struct TypeStore {
  // Keyed by the spec's address, so each ClassSpec object gets its own type.
  std::unordered_map<const ClassSpec*, PyObject*> types;
  // Deques never move their elements on push_back, so c_str() and data() pointers into earlier
  // entries stay valid.
  std::deque<std::string> texts;
  std::deque<std::vector<PyMethodDef>> method_tables;
  std::deque<std::vector<PyMemberDef>> member_tables;
  std::deque<std::vector<PyGetSetDef>> getset_tables;
};
TypeStore& store() {
  // Never deleted, so no destructor runs at exit and the types' pointers into the store stay
  // valid.
  static TypeStore* s = new TypeStore();
  return *s;
}

const char* keep(std::string text) {
  store().texts.push_back(std::move(text));
  return store().texts.back().c_str();
}

// "name($self, a, b=1)\n--\n\n" and the method's own text: the host reads the signature from it.
std::string method_doc(const Function& f) {
  const std::string_view sig = f.signature;
  std::string doc = f.name;
  if (sig.size() > 2) {
    doc += doc_layout::kSelfThen;
    doc += sig.substr(1);
  } else {
    doc += doc_layout::kSelfOnly;
  }
  doc += doc_layout::kSignatureEnd;
  if (f.doc) doc += f.doc;
  return doc;
}

PyObject* make_type(const ClassSpec& spec) {
  TypeStore& s = store();
  std::vector<PyMethodDef>& methods = s.method_tables.emplace_back();
  for (const Function* f : spec.methods) {
    methods.push_back(method_record(*f, keep(method_doc(*f))));
  }
  // Every host table ends with an all-null sentinel entry.
  methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  std::vector<PyMemberDef>& members = s.member_tables.emplace_back();
  // Gives the host the offset of the weakrefs field, so instances support weak references.
  members.push_back(PyMemberDef{const_cast<char*>("__weaklistoffset__"), T_PYSSIZET, spec.weaklist_offset, READONLY, nullptr});
  members.push_back(PyMemberDef{nullptr, 0, 0, 0, nullptr});

  std::string doc;
  // The constructor's signature leads the class docstring, so the host can read the class's
  // signature from it.
  if (spec.constructor) {
    doc = std::string(spec.name) + spec.constructor->signature;
    doc += doc_layout::kSignatureEnd;
  }
  if (spec.doc) doc += spec.doc;
  // A class given no module string is shown as the host shows its own built-in types.
  const std::string_view module = spec.module ? std::string_view(spec.module) : doc_layout::kBuiltinModule;
  const char* full_name =
      keep(format_message(doc_layout::kQualifiedName, {module, std::string_view(spec.name)}));

  std::vector<PyGetSetDef>& getsets = s.getset_tables.emplace_back();
  for (const Getter* g : spec.slots.getters) {
    getsets.push_back(PyGetSetDef{g->name, g->get, nullptr, g->doc, nullptr});
  }
  getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots = {
      {Py_tp_new, reinterpret_cast<void*>(spec.make)},
      {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)},
      {Py_tp_doc, const_cast<char*>(keep(std::move(doc)))},
      {Py_tp_methods, methods.data()},
      {Py_tp_members, members.data()},
      {Py_tp_getset, getsets.data()},
  };
  if (spec.slots.length) slots.push_back({Py_mp_length, reinterpret_cast<void*>(spec.slots.length)});
  slots.push_back({0, nullptr});
  // Item size 0 and default flags only, with no base-type flag. On failure PyType_FromSpec returns
  // null with the error set, and the tables already stored stay in place.
  PyType_Spec type_spec{full_name, spec.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return PyType_FromSpec(&type_spec);
}

}  // namespace

PyObject* class_type(const ClassSpec& spec) {
  auto& types = store().types;
  auto it = types.find(&spec);
  if (it == types.end()) {
    PyObject* type = make_type(spec);
    // A failure is not cached, so the next call builds again.
    if (!type) return nullptr;
    it = types.emplace(&spec, type).first;
  }
  // The caller gets its own reference. The store keeps one for the process.
  Py_INCREF(it->second);
  return it->second;
}

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  // Any failure reading or encoding __name__ returns null with the host's error set.
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(name.get()));
  const char* text = utf8 ? PyBytes_AsString(utf8.get()) : nullptr;
  if (!text) return nullptr;
  // Building the message can throw. These catches keep any exception from reaching the host and
  // turn it into a host error instead.
  try {
    const std::string message = BoundaryFault{BoundaryFaultKind::NoConstructor, text}.message();
    PyErr_SetString(PyExc_TypeError, message.c_str());
  } catch (const std::bad_array_new_length& e) {
    set_panic(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return nullptr;
}

}  // namespace om::py
