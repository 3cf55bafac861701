#pragma once
// The records of every built function and class, declared from the registration list.

#include <string_view>

#include "boundary/boundary_texts.h"
#include "boundary/classes.h"
#include "boundary/function.h"
#include "registration_table.h"

namespace om::py {

#define OM_DECLARE_FUNCTION(group, name) extern const Function fn_##name;
#define OM_DECLARE_CLASS(group, name, module) extern const ClassSpec class_##name;
#define OM_DECLARE_NOTHING(group, name)
#define OM_DECLARE_NO_CLASS(group, name, module)
OM_REGISTRATION_TABLE(OM_DECLARE_FUNCTION, OM_DECLARE_CLASS, OM_DECLARE_NOTHING, OM_DECLARE_NO_CLASS)
#undef OM_DECLARE_FUNCTION
#undef OM_DECLARE_CLASS
#undef OM_DECLARE_NOTHING
#undef OM_DECLARE_NO_CLASS

// The module string of a registered class, read from its row: OM_REGISTERED_CLASS_TYPE takes it
// from here, so a class's module string is written nowhere else.
struct ClassModuleRow {
  std::string_view name;
  const char* module;
};
#define OM_CLASS_MODULE_ROW(group, name, module) {#name, class_modules::module},
#define OM_CLASS_MODULE_SKIP(group, name)
inline constexpr ClassModuleRow kClassModules[] = {OM_REGISTRATION_TABLE(
    OM_CLASS_MODULE_SKIP, OM_CLASS_MODULE_ROW, OM_CLASS_MODULE_SKIP, OM_CLASS_MODULE_ROW)};
#undef OM_CLASS_MODULE_ROW
#undef OM_CLASS_MODULE_SKIP

// Never defined: reaching it at compile time names the fault in the diagnostic.
const char* class_has_no_registration_row();
consteval const char* registered_class_module(std::string_view name) {
  for (const ClassModuleRow& row : kClassModules) {
    if (row.name == name) return row.module;
  }
  return class_has_no_registration_row();
}

}  // namespace om::py

// OM_CLASS_TYPE for a class of the module: its module string comes from its registration row.
#define OM_REGISTERED_CLASS_TYPE(cls, docstring, ...) \
  OM_CLASS_TYPE(cls, ::om::py::registered_class_module(#cls), docstring, __VA_ARGS__)
// The same for a class with attribute slots (OM_CLASS_SLOTS).
#define OM_REGISTERED_CLASS_TYPE_WITH_SLOTS(cls, docstring, ...) \
  OM_CLASS_TYPE_WITH_SLOTS(cls, ::om::py::registered_class_module(#cls), docstring, __VA_ARGS__)
// The same for a class the host cannot instantiate (its instances come from functions).
#define OM_REGISTERED_CLASS_TYPE_NO_CONSTRUCTOR(cls, docstring, ...) \
  OM_CLASS_TYPE_NO_CONSTRUCTOR(cls, ::om::py::registered_class_module(#cls), docstring, __VA_ARGS__)
