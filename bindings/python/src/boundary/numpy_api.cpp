#include "boundary/numpy_api.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"

namespace om::py::numpy {
namespace {

// Places in NumPy's API table (its ABI, unchanged from NumPy 1.x to 2.x).
constexpr std::size_t kAbiVersionSlot = 0;
constexpr std::size_t kArrayTypeSlot = 2;
constexpr std::size_t kDescrFromTypeSlot = 45;
constexpr std::size_t kEquivTypesSlot = 182;
constexpr std::size_t kZerosSlot = 183;

using AbiVersionFn = unsigned (*)();
using DescrFromTypeFn = PyObject* (*)(int);
using EquivTypesFn = unsigned char (*)(PyObject*, PyObject*);
using ZerosFn = PyObject* (*)(int, const std::intptr_t*, PyObject*, int);

struct Api {
  void** table = nullptr;
  unsigned major = 0;  // the ABI's major version: 1 or 2
};

std::atomic<void**> g_table{nullptr};
std::atomic<unsigned> g_major{0};
std::atomic<PyObject*> g_module{nullptr};

// The table of the NumPy already loaded, or null. Nothing is imported: only modules already in
// `sys.modules` are read, and any fault on the way means "no NumPy", except the host running out
// of memory, which passes on.
void** find_table(unsigned& major, PyObject*& found) {
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  if (modules == nullptr) return nullptr;
  for (const char* name : kNumpyMultiarrayModules) {
    PyObject* module = PyDict_GetItemString(modules, name);  // borrowed, no error set
    if (module == nullptr) continue;
    Ref capsule = Ref::steal(PyObject_GetAttrString(module, kNumpyApiCapsule));
    if (!capsule || !PyCapsule_CheckExact(capsule.get())) {
      clear_error_unless_memory();
      continue;
    }
    void* pointer = PyCapsule_GetPointer(capsule.get(), PyCapsule_GetName(capsule.get()));
    if (pointer == nullptr) {
      clear_error_unless_memory();
      continue;
    }
    void** table = static_cast<void**>(pointer);
    const unsigned abi = reinterpret_cast<AbiVersionFn>(table[kAbiVersionSlot])();
    major = abi >> 24;
    if (major == 1 || major == 2) {
      found = module;
      return table;
    }
  }
  return nullptr;
}

Api api() {
  void** table = g_table.load(std::memory_order_acquire);
  if (table != nullptr) return {table, g_major.load(std::memory_order_relaxed)};
  unsigned major = 0;
  PyObject* module = nullptr;
  table = find_table(major, module);
  if (table != nullptr) {
    // The table lives as long as NumPy, which is never unloaded; the module is kept for good.
    Py_INCREF(module);
    PyObject* expected = nullptr;
    if (!g_module.compare_exchange_strong(expected, module)) Py_DECREF(module);
    g_major.store(major, std::memory_order_relaxed);
    g_table.store(table, std::memory_order_release);
  }
  return {table, major};
}

Api require_api() {
  const Api a = api();
  // Outputs are made only after array inputs were read, so NumPy is loaded by then.
  if (a.table == nullptr) throw std::logic_error(kNumpyNotLoaded);
  return a;
}

PyTypeObject* array_type(const Api& a) { return static_cast<PyTypeObject*>(a.table[kArrayTypeSlot]); }

Ref descr_of(const Api& a, Elem elem) {
  return check(reinterpret_cast<DescrFromTypeFn>(a.table[kDescrFromTypeSlot])(static_cast<int>(elem)));
}

}  // namespace

bool available() { return api().table != nullptr; }

PyObject* multiarray_module() {
  api();
  return g_module.load(std::memory_order_acquire);
}

bool is_ndarray(PyObject* o) {
  const Api a = api();
  return a.table != nullptr && PyObject_TypeCheck(o, array_type(a));
}

bool is_exact_ndarray(PyObject* o) {
  const Api a = api();
  return a.table != nullptr && Py_TYPE(o) == array_type(a);
}

bool dtype_is(PyObject* array, Elem elem) {
  const Api a = require_api();
  Ref wanted = descr_of(a, elem);
  return reinterpret_cast<EquivTypesFn>(a.table[kEquivTypesSlot])(array_of(array).descr, wanted.get()) != 0;
}

std::size_t element_count(PyObject* array) {
  const ArrayObject& o = array_of(array);
  std::size_t n = 1;
  for (int d = 0; d < o.nd; ++d) n *= static_cast<std::size_t>(o.dimensions[d]);
  return n;
}

std::size_t element_size(PyObject* array) {
  const Api a = require_api();
  const char* descr = reinterpret_cast<const char*>(array_of(array).descr);
  // NumPy 1: an int right after the type number; NumPy 2: a pointer-sized integer after the
  // 64-bit flags that follow it.
  if (a.major == 1) {
    int size = 0;
    std::memcpy(&size, descr + sizeof(DescrHead), sizeof size);
    return static_cast<std::size_t>(size);
  }
  std::intptr_t size = 0;
  std::memcpy(&size, descr + sizeof(DescrHead) + sizeof(std::uint64_t), sizeof size);
  return static_cast<std::size_t>(size);
}

Ref new_zeroed(Elem elem, std::size_t n) {
  const Api a = require_api();
  const std::intptr_t dims[1] = {static_cast<std::intptr_t>(n)};
  // The new array takes the descriptor's reference.
  Ref descr = descr_of(a, elem);
  return check(reinterpret_cast<ZerosFn>(a.table[kZerosSlot])(1, dims, descr.release(), 0));
}

}  // namespace om::py::numpy
