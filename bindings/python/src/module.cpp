// Module initialisation: the allocator step, then every function and class in registration order,
// then `__core_version__`.

#include <Python.h>
#include <dlfcn.h>
#include <mimalloc.h>

#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <string_view>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"
#include "boundary/pool_limit.h"
#include "boundary/registry.h"
#include "core/core_version.h"
#include "core/parallel.h"
#include "functions.h"

namespace om::py {
namespace {

// One row per name the host can see, in the order the host sees them (registration_table.h).
// `registrar` names the group registration function that adds the row (null: the module body
// adds it). A row whose implementation is not built yet has neither a function nor a class and
// is skipped, so the names that exist always keep their relative order.
struct Entry {
  const char* registrar;
  const char* name;
  const Function* function;
  const ClassSpec* cls;
};

constexpr const char* registrar_of(std::string_view group) {
  return group == "body" ? nullptr : group.data();
}

#define OM_ROW_FUNCTION(group, name) {registrar_of(#group), #name, &fn_##name, nullptr},
#define OM_ROW_CLASS(group, name, module) {registrar_of(#group), #name, nullptr, &class_##name},
#define OM_ROW_PENDING(group, name) {registrar_of(#group), #name, nullptr, nullptr},
#define OM_ROW_PENDING_CLASS(group, name, module) {registrar_of(#group), #name, nullptr, nullptr},
constexpr Entry kRegistration[] = {
    OM_REGISTRATION_TABLE(OM_ROW_FUNCTION, OM_ROW_CLASS, OM_ROW_PENDING, OM_ROW_PENDING_CLASS)};
#undef OM_ROW_FUNCTION
#undef OM_ROW_CLASS
#undef OM_ROW_PENDING
#undef OM_ROW_PENDING_CLASS

// A group registration function adds its rows in one go: they must be one contiguous run, and
// no name may be listed twice.
constexpr bool groups_contiguous() {
  const std::size_t n = std::size(kRegistration);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (std::string_view(kRegistration[i].name) == kRegistration[j].name) return false;
    }
    const char* g = kRegistration[i].registrar;
    if (!g || (i > 0 && kRegistration[i - 1].registrar &&
                std::string_view(kRegistration[i - 1].registrar) == g)) {
      continue;
    }
    // row i opens a run of group g: no row of g may come after the run ends
    std::size_t k = i;
    while (k < n && kRegistration[k].registrar && std::string_view(kRegistration[k].registrar) == g) ++k;
    for (; k < n; ++k) {
      if (kRegistration[k].registrar && std::string_view(kRegistration[k].registrar) == g) return false;
    }
  }
  return true;
}
static_assert(groups_contiguous(), "a group's rows must be contiguous and every name listed once");
static_assert(std::size(kRegistration) == 193, "186 functions and 7 classes");

// The allocator's decay of freed memory back to the OS is immediate by default here; a variable
// the user set (even empty) wins, and the allocator reads it itself. mimalloc before 2.1 calls
// the purge delay `decommit_delay` and has no arena eager-commit option.
struct AllocatorOption {
  const char* env;
  int option;  // -1: the installed allocator has no such option
};
constexpr AllocatorOption kAllocatorOptions[] = {
#if MI_MALLOC_VERSION >= 210
    {kPurgeDelayVariable, mi_option_purge_delay},
    {kArenaEagerCommitVariable, mi_option_arena_eager_commit},
#else
    {kPurgeDelayVariable, mi_option_decommit_delay},
    {kArenaEagerCommitVariable, -1},
#endif
};

// The allocator is opened privately (see CMakeLists): its options are set through the entry
// point itself, and none of its malloc or operator new symbols can bind anyone else's calls.
void set_allocator_options() {
  void* lib = dlopen(OMBRIVAL_MIMALLOC_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;  // no allocator to tune
  using OptionSet = void (*)(mi_option_t, long);
  auto option_set = reinterpret_cast<OptionSet>(dlsym(lib, kAllocatorOptionSymbol));
  if (!option_set) return;
  for (const AllocatorOption& o : kAllocatorOptions) {
    if (o.option >= 0 && std::getenv(o.env) == nullptr) {
      option_set(static_cast<mi_option_t>(o.option), 0);
    }
  }
}

int add_entry(PyObject* module, const Entry& e) {
  if (e.function) return add_function(module, *e.function);
  if (e.cls) {
    PyObject* type = class_type(*e.cls);
    if (!type) return -1;
    const int rc = add_name(module, e.name, type);
    Py_DECREF(type);
    return rc;
  }
  return 0;
}

// A group registration function: adds its rows of the table, in order; the first failure ends it.
int register_group(PyObject* module, std::string_view registrar) {
  for (const Entry& e : kRegistration) {
    if (e.registrar && registrar == e.registrar && add_entry(module, e) < 0) return -1;
  }
  return 0;
}

int populate_module(PyObject* module) {
  set_allocator_options();
  const char* last_group = nullptr;
  for (const Entry& e : kRegistration) {
    if (!e.registrar) {
      if (add_entry(module, e) < 0) return -1;
    } else if (!last_group || std::string_view(last_group) != e.registrar) {
      if (register_group(module, e.registrar) < 0) return -1;
    }
    last_group = e.registrar;
  }
  static const PoolLimit pool_limit{&limit_threads_for_tests};
  PyObject* capsule =
      PyCapsule_New(const_cast<PoolLimit*>(&pool_limit), kPoolLimitCapsule, nullptr);
  if (!capsule || PyModule_AddObject(module, kPoolLimitAttribute, capsule) < 0) {
    Py_XDECREF(capsule);
    return -1;
  }
  PyObject* version =
      PyUnicode_FromStringAndSize(kCoreVersion.data(), static_cast<Py_ssize_t>(kCoreVersion.size()));
  if (!version) return -1;
  const int rc = add_name(module, "__core_version__", version);
  Py_DECREF(version);
  return rc;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, kModuleName, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The process-wide module cell: filled once by a successful initialisation, never emptied.
PyObject* module_cell = nullptr;

PyObject* init_module() {
  if (module_cell) {
    PyErr_SetString(PyExc_ImportError, fault_text(BoundaryFaultKind::InitialisedTwice));
    return nullptr;
  }
  PyObject* module = PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
  if (!module) return nullptr;
  if (populate_module(module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  Py_INCREF(module);
  module_cell = module;
  return module;
}

}  // namespace
}  // namespace om::py

PyMODINIT_FUNC PyInit_ombrival_core(void) {
  try {
    return om::py::init_module();
  } catch (const std::bad_array_new_length& e) {
    om::py::set_panic(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    om::py::set_panic(e.what());
  } catch (...) {
    om::py::set_panic(om::py::fault_text(om::py::BoundaryFaultKind::PanicDuringInit));
  }
  return nullptr;
}
